#pragma once

// Scripted stand-ins for the receive and send workers: each walks its copy of
// the servers and, per server, does what its script says, writing what it
// does into a shared journal.

#include "app/Worker.h"
#include "platform/PlatformError.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace apptest {

enum class Step {
    Finish,   // handle the server and meet the other side
    Fail,     // report an error (status line and log), then meet as usual
    Warn,     // log a warning (the unchecked certificate's), then meet as usual
    Count,    // server i gives i + 1 to the window's counters of its side and
              // tallies i + 1 stored and one foreign message (receive) or one
              // failed file (send), then meet
    Abandon,  // give up the cycle: no meeting, no further servers
    Throw,    // let an exception escape the body
    Hang,     // a server that never answers: block until told to stop
};

class Journal {
public:
    void Add(const std::string& event)
    {
        std::lock_guard lock(mutex_);
        events_.push_back(event);
    }
    std::vector<std::string> Events() const
    {
        std::lock_guard lock(mutex_);
        return events_;
    }
    bool Contains(const std::string& event) const
    {
        std::lock_guard lock(mutex_);
        return std::find(events_.begin(), events_.end(), event) != events_.end();
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::string> events_;
};

struct Script {
    std::vector<Step> steps;             // per server; servers beyond the list get Finish
    std::chrono::microseconds pause{0};  // spent on each server, to vary the interleaving
};

class ScriptedWorker final : public app::Worker {
public:
    ScriptedWorker(app::WorkerHost& host, bool receiver, Script script, Journal& journal)
        : Worker(host, receiver), script_(std::move(script)), journal_(journal), tag_(receiver ? "R" : "S")
    {
        // As the real workers do: the counters of a cycle start from nothing.
        for (const auto counter : Counters())
            Host().View().SetCounter(counter, 0);
    }

private:
    std::vector<app::MainView::Counter> Counters() const
    {
        using Counter = app::MainView::Counter;
        if (IsReceiver())
            return {Counter::PopMails, Counter::PopMail};
        return {Counter::SmtpMails, Counter::SmtpMail};
    }

    void Execute() override
    {
        for (std::size_t i = 0; i < Servers.size(); ++i) {
            const std::string server = " " + std::to_string(i);
            journal_.Add(tag_ + " begin" + server);
            std::this_thread::sleep_for(script_.pause);
            switch (i < script_.steps.size() ? script_.steps[i] : Step::Finish) {
            case Step::Finish:
                break;
            case Step::Fail: {
                const std::string text = tag_ + " hiba " + Servers[i].Server;
                Synchronize([&] { Host().View().SetStatusText(text); });
                Host().OnException(platform::Error(text));
                break;
            }
            case Step::Count:
                counted_ += static_cast<std::int32_t>(i + 1);
                Synchronize([&] {
                    for (const auto counter : Counters())
                        Host().View().SetCounter(counter, counted_);
                });
                if (IsReceiver()) {
                    for (std::size_t n = 0; n <= i; ++n)
                        Host().Count(app::Tally::Stored);
                    Host().Count(app::Tally::Foreign);
                } else {
                    Host().Count(app::Tally::Failed);
                }
                break;
            case Step::Warn:
                Host().OnException(
                    platform::Error("TLS warning: the certificate of " + Servers[i].Server + " is not checked"));
                break;
            case Step::Abandon:
                journal_.Add(tag_ + " abandon" + server);
                return;
            case Step::Throw:
                throw platform::Error(tag_ + " kivétel " + Servers[i].Server);
            case Step::Hang: {
                std::mutex mutex;
                std::condition_variable_any never;
                std::unique_lock lock(mutex);
                never.wait(lock, StopToken(), [] { return false; });
                journal_.Add(tag_ + " stopped" + server);
                return;
            }
            }
            journal_.Add(tag_ + " finish" + server);
            ServerDone();
            if (StopRequested())
                return;
        }
        journal_.Add(tag_ + " end");
    }

    const Script script_;
    Journal& journal_;
    const std::string tag_;
    std::int32_t counted_ = 0;  // what Count steps have given so far
};

class FakeWorkerFactory final : public app::WorkerFactory {
public:
    std::unique_ptr<app::Worker> CreateReceiveWorker(app::WorkerHost& host) override
    {
        ++cycles;
        return std::make_unique<ScriptedWorker>(host, true, receive, journal);
    }
    std::unique_ptr<app::Worker> CreateSendWorker(app::WorkerHost& host) override
    {
        return std::make_unique<ScriptedWorker>(host, false, send, journal);
    }

    Script receive;
    Script send;
    Journal journal;
    int cycles = 0;  // UI thread only
};

}  // namespace apptest
