// A scripted player for the desktop module's tests: it runs the media
// controls and the sleep lock as the window does, takes its orders on stdin
// and prints every command the desktop sends, one a line, as it arrives.
//
//   status playing|paused [next] [prev] [raise] [TITLE...]   what the player shows
//   sounding 0|1        take or let go of the sleep lock
//   suspend             let go and ask for a suspend
//   stop-media          end the media controls (their destructor)
//   stop-guard          end the sleep lock (its destructor)
//   echo WORDS          prints WORDS: the player's thread is not stuck
//   quit                (or the end of stdin)
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <deque>
#include <functional>
#include <mutex>
#include <sstream>
#include <string>

#include "desktop/Desktop.h"

namespace tonarium::desktop {
namespace {

void Say(const std::string& line) {
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

const char* NameOf(PlayerCommand command) {
    switch (command) {
        case PlayerCommand::Play: return "Play";
        case PlayerCommand::Pause: return "Pause";
        case PlayerCommand::PlayPause: return "PlayPause";
        case PlayerCommand::Stop: return "Stop";
        case PlayerCommand::Next: return "Next";
        case PlayerCommand::Previous: return "Previous";
        case PlayerCommand::Raise: return "Raise";
        case PlayerCommand::Quit: return "Quit";
    }
    return "?";
}

// The player's thread: tasks posted from the desktop's threads run here,
// between the lines of the script, as they would in the window's event loop.
class Tasks {
public:
    Tasks() {
        if (pipe(m_pipe) != 0) m_pipe[0] = m_pipe[1] = -1;
    }
    int Fd() const { return m_pipe[0]; }
    void Push(std::function<void()> task) {
        {
            std::lock_guard lock(m_mutex);
            m_queue.push_back(std::move(task));
        }
        const char byte = 0;
        while (write(m_pipe[1], &byte, 1) < 0 && errno == EINTR) {
        }
    }
    void RunAll() {
        char bytes[64];
        if (read(m_pipe[0], bytes, sizeof bytes) < 0) return;
        for (;;) {
            std::function<void()> task;
            {
                std::lock_guard lock(m_mutex);
                if (m_queue.empty()) return;
                task = std::move(m_queue.front());
                m_queue.pop_front();
            }
            task();
        }
    }

private:
    int m_pipe[2];
    std::mutex m_mutex;
    std::deque<std::function<void()>> m_queue;
};

PlayerStatus ParseStatus(std::istringstream& words) {
    PlayerStatus status;
    std::string word;
    words >> word;
    status.playing = word == "playing";
    std::string title;
    while (words >> word) {
        if (title.empty() && word == "next")
            status.canGoNext = true;
        else if (title.empty() && word == "prev")
            status.canGoPrevious = true;
        else if (title.empty() && word == "raise")
            status.canRaise = true;
        else
            title += (title.empty() ? "" : " ") + word;
    }
    if (!title.empty()) status.title = title;
    return status;
}

int Drive() {
    Tasks tasks;
    auto media = MediaControls::Start(
        PlayerStatus{}, [](PlayerCommand command) { Say(NameOf(command)); },
        [&tasks](std::function<void()> task) { tasks.Push(std::move(task)); });
    Say(media ? "media controls on" : "no media controls");
    auto guard = SleepGuard::Start();

    std::string pending;
    for (;;) {
        pollfd fds[2] = {{STDIN_FILENO, POLLIN, 0}, {tasks.Fd(), POLLIN, 0}};
        if (poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            return 1;
        }
        if (fds[1].revents & POLLIN) tasks.RunAll();
        if (!(fds[0].revents & (POLLIN | POLLHUP))) continue;
        char buffer[4096];
        const ssize_t got = read(STDIN_FILENO, buffer, sizeof buffer);
        if (got <= 0) return 0;
        pending.append(buffer, static_cast<std::size_t>(got));
        for (std::size_t end; (end = pending.find('\n')) != std::string::npos;) {
            std::istringstream words(pending.substr(0, end));
            pending.erase(0, end + 1);
            std::string verb;
            words >> verb;
            if (verb == "status") {
                if (media) media->Update(ParseStatus(words));
            } else if (verb == "sounding") {
                int on = 0;
                words >> on;
                if (guard) guard->SetSounding(on != 0);
            } else if (verb == "suspend") {
                if (guard) guard->Suspend();
            } else if (verb == "stop-media") {
                media.reset();
                Say("media controls stopped");
            } else if (verb == "stop-guard") {
                guard.reset();
                Say("sleep lock stopped");
            } else if (verb == "echo") {
                std::string rest;
                std::getline(words >> std::ws, rest);
                Say(rest);
            } else if (verb == "quit") {
                return 0;
            } else if (!verb.empty()) {
                std::fprintf(stderr, "desktop_driver: unknown order: %s\n", verb.c_str());
                return 2;
            }
        }
    }
}

}  // namespace
}  // namespace tonarium::desktop

int main() { return tonarium::desktop::Drive(); }
