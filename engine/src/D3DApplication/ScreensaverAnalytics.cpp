// The analytics switch of the screensaver application. The analytics client
// itself is not part of this program yet: the framework's session start stays
// the one that sends nothing.
#include <Engine/D3DApplication.h>
#include <Engine/WinHelpers.h>

#include <string>

// Any text value named DisableAnalytics, also an empty one, switches analytics
// off; a value of another type does not.
bool IsAnalyticsDisabled()
{
    std::string text;
    return SUCCEEDED(ReadRegistryString(HKEY_LOCAL_MACHINE, "Software\\Quorvex", "DisableAnalytics", text, true));
}
