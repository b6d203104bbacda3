// What calvera-cli needs of the console it runs in. One header; console_posix.cpp or
// console_win32.cpp is built.
//
// Interrupts: SIGINT (Ctrl-C), SIGTERM, SIGHUP and SIGQUIT on POSIX, and SIGPIPE: stdout or stderr
// (a pipe or a socket) lost its reader, seen at once by a watching thread or by a write that then
// fails with EPIPE; on Windows Ctrl-C, Ctrl-Break
// and closing the console window, logging off or shutting down. Each stores its number in the flag
// given to InstallInterruptHandler (the signal's number; on Windows SIGINT for every event) and
// nothing else happens in the handler: the run sees the flag at its next safe point (the port, a
// prompt), writes no frame after it, ends through its own error paths and closes the port with its
// settings restored, and main returns InterruptExitStatus. Windows ends a process whose console
// window is closed as soon as the handler returns, so there the handler waits (at most
// kCloseGraceMs) for main to return first.
#pragma once

#include <csignal>
#include <cstdint>
#include <string>

#include "os_error_text.h"  // SystemErrorText, FileErrorText: the system's words for a failed call

// How long the Windows close handler holds the process for the run to end (the system allows 5 s).
constexpr uint32_t kCloseGraceMs = 4500;

void InstallInterruptHandler(volatile std::sig_atomic_t* flag);
// The interrupt's name for the trace: "SIGTERM"; on Windows the console event ("Ctrl-C",
// "Ctrl-Break", "console closed", "log-off", "shutdown"), or the bench's stop for a run of a bench.
std::string InterruptName(int number);
// The interrupt as stderr names it: "SIGTERM (signal 15)" on POSIX; on Windows the console event
// alone ("Ctrl-C", "Ctrl-Break", "console closed", ...), which has no signal number.
std::string InterruptWords(int number);
// The exit status of a run stopped by an interrupt: 128 + the signal's number on POSIX (130, 143,
// 129, 131), 130 on Windows whatever the event.
int InterruptExitStatus(int number);

// stdout is an interactive console or terminal (not a file or a pipe): the only place for the
// progress dots and the status line.
bool StdoutIsTerminal();

// Erases the rest of the cursor's line on the terminal behind stdout (flushed first); the cursor
// stays where it is.
void EraseToLineEnd();

// Moves the cursor `lines` lines up, to the start of that line, and erases from there to the end
// of the screen (the bench redraws its status lines below the log this way).
void EraseLinesAbove(int lines);

// A member of the bench (--bench-member): sets `flag` when its stdin ends. The bench closes a
// member's stdin to stop it where a signal cannot be sent (Windows: a console event does not reach
// a process group of its own under every console); a member whose bench is gone stops too, however
// the bench ended (its end of the pipe closes with it). POSIX: the bench passes its signals on; the
// bench's death stops the member as SIGHUP does (the kernel's parent-death signal, and stdin's end
// for a bench that died before that was asked for), and so does the loss of the reader of its
// stdout or stderr, which is the bench.
void StopWhenStdinEnds(volatile std::sig_atomic_t* flag);

// A member of the bench: true once the kernel has said that the bench ended without waiting for
// its members (killed or crashed: its main thread waits for every member otherwise). Such a bench
// takes no record, even where the member's report to it still went into the pipe (a bench dying
// thread by thread may hold the pipe open a moment longer). Windows: false (the bench's end is seen
// only as the end of stdin, by then every handle of the bench is closed and the report fails).
bool BenchDied();

// The width of the terminal behind stdout in columns (80 when it cannot be told).
int TerminalColumns();

// One character the operator typed, waiting at most waitMs for it.
enum class OperatorInput { kChar, kNothing, kEnd };  // kEnd: no operator any more (end of input)
OperatorInput ReadOperatorChar(int waitMs, char& c);


// The separator of this system's paths ('/' or '\\'), for the paths the program writes itself.
extern const char kPathSeparator;

// The separator that joins a name to the folder `path` in the paths calvera-cli shows: '/' on
// POSIX; on Windows '\\' unless the folder is written with '/' alone ("C:/panels").
char FolderSeparatorFor(const std::string& path);

// The help texts that differ between the systems: of --port and --folder (option_table.h's form),
// the interrupts that stop a run ("Ctrl-C (and SIGTERM, ...)", the middle of a sentence) and the
// exit statuses of an interrupted run (a part of the exit status paragraph ending in "; ").
extern const char kPortHelpText[];
extern const char kFolderHelpText[];
extern const char kInterruptHelp[];
extern const char kInterruptExitHelp[];
