/*
 * Starts programs with posix_spawn, waits for them and turns their end into one number.
 * RunProgramCollecting reads both output pipes to their end and only then collects the exit
 * status, so it blocks its caller. ShellExecuteAndWait leaves the output alone and asks for the
 * status at intervals, so that Qt events can run. Both build a null-ended argument vector over
 * strings they own and close the higher descriptors in the child.
 */
#include "maintenance/tarnock/core/program_runner.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QCoreApplication>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#include "platform/qt/dialogs.h"

extern char** environ;

namespace norvex {

namespace {

// The file actions every start shares: the descriptors above standard error closed in the child, so that no
// socket or file of the administrator leaks into the program (close-on-exec for all of them at once).
void CloseTheRest(posix_spawn_file_actions_t& actions) {
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
}

// A program that exits with 3 gives 3; one ended by signal 9 gives 128 + 9 = 137.
int ExitStatus(int status) { return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status); }

// The pointers lead into the caller's strings, which must stay alive and unchanged until the
// program has been started.
std::vector<char*> ArgumentVector(std::vector<std::string>& arguments) {
  std::vector<char*> argv;
  for (std::string& word : arguments) argv.push_back(word.data());
  argv.push_back(nullptr);
  return argv;
}

}  // namespace

std::vector<std::string> SplitParameters(const std::string& parameters) {
  std::vector<std::string> words;
  std::string word;
  // Only the blank separates, and quotes have no meaning: "  a  b " gives "a" and "b", while a tab
  // stays inside its word.
  for (char c : parameters) {
    if (c == ' ') {
      if (!word.empty()) words.push_back(word);
      word.clear();
    } else {
      word += c;
    }
  }
  if (!word.empty()) words.push_back(word);
  return words;
}

int RunProgramCollecting(const std::vector<std::string>& arguments, std::string& output,
                         std::string& errorText) {
  output.clear();
  errorText.clear();
  if (arguments.empty()) {
    errorText = std::strerror(ENOENT);
    return -1;
  }
  int outPipe[2];
  int errPipe[2];
  if (pipe2(outPipe, O_CLOEXEC) != 0) {
    errorText = std::strerror(errno);
    return -1;
  }
  if (pipe2(errPipe, O_CLOEXEC) != 0) {
    errorText = std::strerror(errno);
    close(outPipe[0]);
    close(outPipe[1]);
    return -1;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // A program that reads its input gets end of file at once and cannot wait for someone to type.
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, outPipe[1], 1);
  posix_spawn_file_actions_adddup2(&actions, errPipe[1], 2);
  // The actions run in the order they were added, so this comes last: the pipe ends must be on 1
  // and 2 before everything from 3 up is closed.
  CloseTheRest(actions);
  std::vector<std::string> words = arguments;
  std::vector<char*> argv = ArgumentVector(words);
  pid_t pid = -1;
  // The error number is the return value, not errno. The program file is taken as a path; PATH is
  // not searched.
  const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // While this process kept a write end open, read would never report the end of the output.
  close(outPipe[1]);
  close(errPipe[1]);
  if (spawned != 0) {
    close(outPipe[0]);
    close(errPipe[0]);
    errorText = std::strerror(spawned);
    return -1;
  }
  // Both pipes are read together, so that a program filling one of them never waits on the other.
  pollfd fds[2] = {{outPipe[0], POLLIN, 0}, {errPipe[0], POLLIN, 0}};
  std::string* sinks[2] = {&output, &errorText};
  int open = 2;
  while (open > 0) {
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      char buffer[4096];
      const ssize_t got = read(fds[i].fd, buffer, sizeof(buffer));
      if (got > 0) {
        sinks[i]->append(buffer, static_cast<size_t>(got));
      } else if (got == 0 || errno != EINTR) {
        close(fds[i].fd);
        // poll skips negative descriptors, so the finished pipe drops out while the other is still
        // read.
        fds[i].fd = -1;
        --open;
      }
    }
  }
  // Finds something to close only when poll failed and ended the loop early.
  for (pollfd& p : fds)
    if (p.fd >= 0) close(p.fd);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  return ExitStatus(status);
}

int ShellExecuteAndWait(const std::string& file, const std::string& parameters) {
  std::vector<std::string> words = {file};
  for (const std::string& word : SplitParameters(parameters)) words.push_back(word);
  std::vector<char*> argv = ArgumentVector(words);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  CloseTheRest(actions);
  pid_t pid = -1;
  const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) {
    Dialogs::ShowError(std::strerror(spawned));
    return -1;
  }
  for (;;) {
    int status = 0;
    const pid_t done = waitpid(pid, &status, WNOHANG);
    if (done == pid) return ExitStatus(status);
    if (done < 0 && errno != EINTR) return -1;
    // Without a Qt application there are no events to run, and the loop only sleeps.
    if (QCoreApplication::instance() != nullptr) QCoreApplication::processEvents();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

}  // namespace norvex
