/* Runs a program and writes its wall time in seconds, its peak resident
 * memory in KiB, and the processor time it took in user and in system mode in
 * seconds (its waited-for children included) to a report file, on one line.
 *
 *     measure REPORT PROGRAM [ARGUMENT...]
 *
 * The program starts from this small process, not from the driver: a child
 * inherits the peak of the process it was forked from, which for a Python
 * driver would hide the program's own. Ends with the program's status. */
#define _GNU_SOURCE
#include <errno.h>
#include <spawn.h>
#include <stdio.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>

extern char** environ;

int main(int argc, char* argv[]) {
    if (argc < 3) {
        (void)fprintf(stderr, "usage: %s REPORT PROGRAM [ARGUMENT...]\n", argv[0]);
        return 2;
    }
    struct timespec start, end;
    (void)clock_gettime(CLOCK_MONOTONIC, &start);
    pid_t pid;
    const int failed = posix_spawnp(&pid, argv[2], NULL, NULL, argv + 2, environ);
    if (failed != 0) {
        (void)fprintf(stderr, "measure: cannot start %s\n", argv[2]);
        return 127;
    }
    int status;
    struct rusage usage;
    while (wait4(pid, &status, 0, &usage) < 0) {
        if (errno != EINTR) {
            perror("measure: wait4");
            return 127;
        }
    }
    (void)clock_gettime(CLOCK_MONOTONIC, &end);

    FILE* report = fopen(argv[1], "w");
    if (report == NULL) {
        perror("measure: report");
        return 127;
    }
    const double seconds = (double)(end.tv_sec - start.tv_sec) + (double)(end.tv_nsec - start.tv_nsec) / 1e9;
    const double user = (double)usage.ru_utime.tv_sec + (double)usage.ru_utime.tv_usec / 1e6;
    const double system = (double)usage.ru_stime.tv_sec + (double)usage.ru_stime.tv_usec / 1e6;
    (void)fprintf(report, "%.6f %ld %.6f %.6f\n", seconds, usage.ru_maxrss, user, system);
    if (fclose(report) != 0) {
        perror("measure: report");
        return 127;
    }
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    return 128 + WTERMSIG(status);
}
