// The crash handler's engine side: the product key it keeps the date of the
// last sent report in, the two process-wide hooks, and the report flow.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

class CCrashHandlerServices;

// Called after the dump attempt of a fatal fault; never returns.
extern void (*g_pfnOnCrash)();
// Called by the report flow when the user agrees to send.
extern void (*g_pfnOnReportAccepted)();

// The application name that names the product key
// HKEY_LOCAL_MACHINE\Software\Quorvex\<name>.
void SetCrashHandlerApplicationName(const char* name);
std::string CrashHandlerProductKey();

// The date picture of LastErrorReportTime: "ddMMyy".
std::string FormatReportDate(const SYSTEMTIME& date);
// True when LastErrorReportTime holds today's local date.
bool ReportAlreadySentToday();
// Writes today's local date to LastErrorReportTime; failures are ignored.
void OnReportAccepted();

// The dialog procedure of the report dialog: 202 sends, 200 (or Escape, or
// closing) does not.
INT_PTR CALLBACK ErrorReportDialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);

// Mails the attachments (the log under a ".txt" name, then the dump) to the
// configured support address; an unreadable file is left out. The port is
// 25 unless a test names another. Returns whether the exchanger took it.
bool SendErrorReportMail(const std::vector<std::string>& attachments, unsigned port = 25);

// The restart command line: the executable in double quotes and
// " /SHOWEXCEPTION".
std::string BuildRestartCommandLine(const std::string& executable);
// "minidump.dmp" in the folder "CrashDumps" of the user's local application
// data, where the system's error reporting leaves it; empty when there is no
// such folder.
std::string CrashReportFilePath();
// Shows the report dialog (unless a report went out today) and mails the
// attachments when the user agrees; returns whether the user agreed.
bool OfferErrorReport(const std::vector<std::string>& attachments, unsigned port = 25);
// The crash hook: starts the player again with "/SHOWEXCEPTION" and ends
// with exit code 1; when the start fails, offers the report here.
[[noreturn]] void OnCrash();

// The unhandled-exception filter: it runs inside the fatal signal, so it
// leaves the fault to the system's error reporting prepared by
// RegisterCrashReporting (returns EXCEPTION_CONTINUE_SEARCH).
LONG WINAPI CrashFilter(EXCEPTION_POINTERS* pointers);
// Prepares what a fatal fault does while nothing may allocate: the restart
// with "/SHOWEXCEPTION" and the program log as the report's file.
void RegisterCrashReporting();

// The crash handler the program registers at start.
CCrashHandlerServices* GetCrashHandlerServices();
