// What a signal that ends the program must not leave behind: the temporary
// files of outputs not yet complete, and a progress line on the terminal.
//
// The registry is the program's: installsignalhandlers() (called by main)
// lets the handled signals remove what is registered, then end the process
// by the same signal. Without it nothing is handled and the registry is
// only bookkeeping, so a program that runs conversions on several threads
// and keeps its own signal handling (an interpreter) need not call it.
#ifndef TOOL_SIGNALCLEANUP_H
#define TOOL_SIGNALCLEANUP_H

#include <csignal>

// Handles every signal whose default action ends the process (SIGINT,
// SIGTERM, SIGHUP, SIGQUIT, SIGPIPE, SIGALRM, SIGUSR1, SIGXFSZ...; not
// SIGKILL and SIGSTOP, which cannot be caught) unless it is ignored or
// handled when the program starts (nohup, a background job, a sanitizer's
// runtime): the handler removes the registered
// temporary files, clears a progress line, and ends the process by the
// signal, so that the parent sees it killed by it (a shell reports 128 +
// the signal number, and a shell loop stops on Ctrl-C).
void installsignalhandlers();

// Registers the temporary file name (to be removed when a signal ends the
// program); the registration's number, or -1 when the name is too long or
// the registry is full. Thread-safe. Call it while the signals are held
// (SignalsHeld), in the same step as the file is created.
int registertemporary(const char* name);
// Ends the registration (after the file was renamed or removed).
void unregistertemporary(int slot);

// Set while a progress line (ending in a carriage return) stands on
// standard error: a signal then clears it before the program ends.
void setprogressshown(bool shown);

// Holds the handled signals back in this thread while a temporary file
// comes into being or goes, so that no handler sees a name without its
// file, and while an output is copied over, so that a signal does not
// leave it half overwritten.
class SignalsHeld {
public:
    SignalsHeld();
    ~SignalsHeld();
    SignalsHeld(const SignalsHeld&) = delete;
    SignalsHeld& operator=(const SignalsHeld&) = delete;

private:
    sigset_t old_;
};

#endif
