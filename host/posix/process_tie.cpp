#include "host/process_tie.h"

// The held child keeps no write end of its gate, so it ends before its
// program runs as soon as the tool ends, whatever ends the tool: it needs
// no tie of its own.
HANDLE TieWhatTheToolStarts() {
    return nullptr;
}

void Untie(HANDLE /*tie*/) {}
