/* Runs a program and writes the peak resident memory of that program alone
   into a report file. A program started straight from a large parent (such
   as the Python test) would count the parent's pages from before its exec;
   started from this small process, it counts next to nothing of ours.

       modcollect_peak_rss REPORT PROGRAM [ARGUMENT...]

   The exit status is the program's, or 128 plus the signal that ended it. */
#define _DEFAULT_SOURCE

#include <errno.h>
#include <stdio.h>
#include <sys/resource.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#define HELPER_FAILED 125

int main(int argc, char* argv[]) {
    pid_t pid;
    int status = 0;
    struct rusage usage;
    FILE* report;

    if (argc < 3) {
        (void)fprintf(stderr, "usage: modcollect_peak_rss REPORT PROGRAM [ARGUMENT...]\n");
        return HELPER_FAILED;
    }
    pid = fork();
    if (pid < 0) {
        perror("modcollect_peak_rss: fork");
        return HELPER_FAILED;
    }
    if (pid == 0) {
        (void)execv(argv[2], argv + 2);
        perror("modcollect_peak_rss: exec");
        _exit(HELPER_FAILED);
    }
    while (wait4(pid, &status, 0, &usage) < 0) {
        if (errno != EINTR) {
            perror("modcollect_peak_rss: wait4");
            return HELPER_FAILED;
        }
    }
    report = fopen(argv[1], "w");
    if (report == NULL || fprintf(report, "%ld\n", usage.ru_maxrss) < 0 || fclose(report) != 0) {
        perror("modcollect_peak_rss: report");
        return HELPER_FAILED;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}
