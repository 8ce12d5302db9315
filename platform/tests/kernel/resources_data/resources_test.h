// Ids shared by the test script and the test.
#define IDR_PAYLOAD 104
#define IDR_TUNING 108
#define IDR_BAKED 209
#define IDR_PAGES 210
#define IDI_PLANE 100
#define IDD_REPORT 199
#define IDD_SETTINGS 2003
#define IDC_TEXT 201
#define IDC_SEND 202
#define IDC_GAMMA 1043
#define IDC_MODES 1001
#define IDS_TITLE 1
#define IDS_PRICE 17
#define IDS_LONG 35
