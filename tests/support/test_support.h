// Small fixtures shared by the in-process tests: a fresh folder, a working
// directory and an environment variable for the length of a test, the bytes
// written to standard output meanwhile, and a child process to run a case in.
#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace testing_support {

// A new empty folder below the system's temporary folder, removed with all
// its contents at the end of the scope.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& Path() const { return path_; }

private:
    std::filesystem::path path_;
};

// Changes the working directory for the scope.
class ScopedCwd {
public:
    explicit ScopedCwd(const std::filesystem::path& dir);
    ~ScopedCwd();
    ScopedCwd(const ScopedCwd&) = delete;
    ScopedCwd& operator=(const ScopedCwd&) = delete;

private:
    std::filesystem::path previous_;
};

// Sets (or, with no value, unsets) an environment variable for the scope.
class ScopedEnv {
public:
    ScopedEnv(std::string name, const std::optional<std::string>& value);
    ~ScopedEnv();
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    std::string name_;
    std::optional<std::string> previous_;
};

// Sends file descriptor fd (standard output unless told) into a file for the
// scope; Take() ends the capture early and returns what was written.
class CapturedStdout {
public:
    explicit CapturedStdout(int fd = 1);
    ~CapturedStdout();
    CapturedStdout(const CapturedStdout&) = delete;
    CapturedStdout& operator=(const CapturedStdout&) = delete;
    std::string Take();

private:
    int fd_;
    int saved_ = -1;
    int file_ = -1;
};

// Runs the body in a forked child: the body's result (0 meaning that all was
// as expected), 1000 + the signal that ended the child, or -1 if it could not
// be run. For what changes the process for good: its signal dispositions, its
// standard streams, its ending.
int InChild(const std::function<int()>& body);

// The bytes of a file that the emulated device generates: byte k is k mod 251.
std::string GeneratedBytes(std::size_t size);

// The soft limit on the size of a file written raised as far as the hard one
// allows, for the scope: for a test of a file past 4 GiB, made sparse so that
// it takes no room, under a test run that limits the size of every file.
class ScopedLargeFiles {
public:
    ScopedLargeFiles();
    ~ScopedLargeFiles();
    ScopedLargeFiles(const ScopedLargeFiles&) = delete;
    ScopedLargeFiles& operator=(const ScopedLargeFiles&) = delete;

private:
    unsigned long long previous_;
};

std::string ReadFileBytes(const std::filesystem::path& file);
void WriteFileBytes(const std::filesystem::path& file, const std::string& bytes);

}  // namespace testing_support
