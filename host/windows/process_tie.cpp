#include "host/process_tie.h"

namespace {

// The job's limits, all of them at once: those not named are lifted.
bool SetLimits(HANDLE job, DWORD limits) {
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION information = {};
    information.BasicLimitInformation.LimitFlags = limits;
    return SetInformationJobObject(job, JobObjectExtendedLimitInformation, &information,
                                   sizeof information) != FALSE;
}

}  // namespace

HANDLE TieWhatTheToolStarts() {
    // Unnamed, and its handle not inherited, so that the tool holds the one
    // handle to it: the system closes that as the tool ends, and with the
    // last handle closed it ends every process in the job.
    HANDLE job = CreateJobObjectW(nullptr, nullptr);
    if (job == nullptr) return nullptr;
    // The tool itself goes into the job, so that the program is in it from
    // its creation on: CreateProcessW puts a new process in its creator's
    // job, where a job assigned after the start would leave a moment between
    // the two. Where jobs nest (Windows 8 on), a tool in a job of its
    // caller's gets this one inside that; where they do not, such a tool is
    // refused, and starts its program untied. A start with
    // CREATE_BREAKAWAY_FROM_JOB, which the job would otherwise refuse, leaves
    // the job, as the flag asks.
    if (SetLimits(job, JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE | JOB_OBJECT_LIMIT_BREAKAWAY_OK) &&
        AssignProcessToJobObject(job, GetCurrentProcess()))
        return job;
    // Empty: its close ends nothing.
    (void)CloseHandle(job);
    return nullptr;
}

void Untie(HANDLE tie) {
    if (tie == nullptr) return;
    // The tool and its program stay in the job, which no longer limits them,
    // until they end. Whatever a process in it starts leaves it as it starts,
    // with CREATE_BREAKAWAY_FROM_JOB or without: the program's children are
    // where they would be without the tie, free to go into jobs of the
    // program's own also where jobs do not nest. Closed while it still ended
    // its processes with the last handle, the job would end them now, the
    // tool too: then the handle stays until the tool ends.
    if (SetLimits(tie, JOB_OBJECT_LIMIT_BREAKAWAY_OK | JOB_OBJECT_LIMIT_SILENT_BREAKAWAY_OK))
        (void)CloseHandle(tie);
}
