// The result codes of calvera: every layer returns one of these ints (nothing throws across the
// engine). The engine, the dialog's message table, the source-file locator, the Windows dialog
// and calvera-cli all take them from here.
#pragma once

// Results of the transfer object's operations and of a whole run.
constexpr int kResultOk = 0;
constexpr int kResultGoOn = 1;              // prompt: the awaited CTS change was seen
constexpr int kResultPromptCancelled = 2;   // prompt: cancelled, or modem status unreadable
// prompt (host tools): the CTS line could not be read while the prompt watched it; the run ends as
// for any other failed prompt (-2), with a record that tells it from a cancel.
constexpr int kResultPromptLineLost = 3;
constexpr int kResultFailed = -1;           // a port setting, send, receive, command or file step
constexpr int kResultPortFailure = -2;      // port open/setup/query, prompt, or the link failed
constexpr int kResultSpeedUnreadable = -3;
// -4 is given by nothing today; the dialog's message table still has its row (the cable message).
constexpr int kResultReservedLink = -4;
constexpr int kResultForeignCore = -5;      // the target holds another product's core
constexpr int kResultModelRefused = -6;
constexpr int kResultNotSupported = -7;
constexpr int kResultNoImageOrDialog = -8;  // image unresolved or broken, or no dialog bound
constexpr int kResultOperatorCancelled = -32768;

// Error numbers of ErrCloseFree: only its trace record "[ErrCloseFree] Error ID [%d]" shows them.
constexpr int kErrIdNone = 0;             // no fault of the file itself: closing after a refusal or a send
constexpr int kErrIdOpen = 1;             // the file cannot be opened
constexpr int kErrIdSeek = 2;             // moving the file position failed
constexpr int kErrIdRead = 3;             // a failed or short read
constexpr int kErrIdBuffer = 5;           // no buffer (or a length no buffer may be sized from)
constexpr int kErrIdLoaderHeader = 23;    // the initial loader's header fails its checks
