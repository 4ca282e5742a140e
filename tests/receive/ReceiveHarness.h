#pragma once

// Runs one receive cycle against fake mail servers: the test thread plays the
// UI thread, the send side is absent (each server is released at once), and
// what the worker reports is recorded.

#include "../app/AppTestDoubles.h"
#include "FakeMailServer.h"

#include "TempDir.h"
#include "receive/Pop3Thread.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace receivetest {

class ReceiveHost final : public app::WorkerHost {
public:
    app::UiDispatcher& Dispatcher() override { return ui; }
    app::MainView& View() override { return view; }
    app::PopCounters& Counters() override { return counters; }
    void OnException(const std::exception& e) override
    {
        std::lock_guard lock(mutex);
        logged.push_back(e.what());
    }
    void Count(app::Tally what) override
    {
        std::lock_guard lock(mutex);
        tallies.push_back(what);
    }
    void ServerDone(bool receiver) override
    {
        serverDone.push_back(receiver);
        if (worker != nullptr)
            worker->Release();
    }
    std::vector<std::string> Logged()
    {
        std::lock_guard lock(mutex);
        return logged;
    }
    std::vector<app::Tally> Tallies()
    {
        std::lock_guard lock(mutex);
        return tallies;
    }

    apptest::QueueDispatcher ui;
    apptest::RecordingView view;
    app::PopCounters counters;
    std::vector<bool> serverDone;
    app::Worker* worker = nullptr;

private:
    std::mutex mutex;
    std::vector<std::string> logged;
    std::vector<app::Tally> tallies;
};

class ReceiveHarness {
public:
    ReceiveHarness() { clock.Set({2024, 3, 5, 7, 15, 2}); }

    // A mailbox reached as host name; each connection gets a new stream.
    std::shared_ptr<FakeMailbox> Mailbox(const std::string& name)
    {
        auto& box = mailboxes[name];
        if (!box)
            box = std::make_shared<FakeMailbox>();
        return box;
    }

    stServer Server(const std::string& name, bool imap = false)
    {
        Mailbox(name);
        stServer S;
        S.Server = name;
        S.Login = "user";
        S.Password = "secret";
        S.POP3Port = imap ? 143 : 110;
        S.IMAP4 = imap;
        return S;
    }

    // An inbox storing subject (.sub) and body (.txt) into its own folder.
    stInBox InBox(const std::string& folder, enIdentFrom from, const std::string& prefix, const std::string& ident)
    {
        stInBox B;
        B.Dir = (dir / folder).string();
        B.IdentFrom = from;
        B.IdentPrefix = prefix;
        B.IdentString = ident;
        B.SubjectFileExt = "sub";
        B.BodyFileExt = "txt";
        return B;
    }

    // Runs one cycle over the servers and waits for its end; with stopAfter
    // set, asks the worker to stop once that many connections were opened.
    void Run(const std::vector<stServer>& servers, int stopAfter = 0)
    {
        thPop3Thread::Options options;
        options.Mailbox = [this](const stServer& S) {
            return receive::MakeMailbox(S, std::make_unique<FakeMailStream>(Mailbox(S.Server), S.IMAP4));
        };
        options.FileOps = fileOps;
        options.JournalPath = JournalPath();
        options.StartProcess = [this](const std::string& name) { started.push_back(name); };
        auto worker = std::make_unique<thPop3Thread>(host, clock, options);
        host.worker = worker.get();
        bool ended = false;
        worker->Servers = servers;
        worker->SetOnTerminate([&ended] { ended = true; });
        worker->Start();
        if (stopAfter > 0) {
            ASSERT_TRUE(host.ui.RunUntil([&] {
                int opened = 0;
                for (const auto& [name, box] : mailboxes)
                    opened += box->sessions;
                return opened >= stopAfter;
            }));
            worker->RequestStop();
        }
        ASSERT_TRUE(host.ui.RunUntil([&ended] { return ended; }, std::chrono::seconds(10))) << "the cycle did not end";
        host.worker = nullptr;
    }

    // The names of the files in a folder below the test folder, sorted.
    std::vector<std::string> Files(const std::string& folder = "") const
    {
        return testsupport::TempDir::FilesBelow(folder.empty() ? dir.Path() : dir / folder);
    }

    std::string Read(const std::string& file) const { return testsupport::TempDir::Read(dir / file); }

    // The receive journal, kept from one Run to the next.
    std::string JournalPath() const { return (journalDir / "received").string(); }

    bool Logged(const std::string& text)
    {
        const auto logged = host.Logged();
        return std::find(logged.begin(), logged.end(), text) != logged.end();
    }

    testsupport::TempDir dir;
    testsupport::TempDir journalDir;
    apptest::FakeClock clock;
    ReceiveHost host;
    std::map<std::string, std::shared_ptr<FakeMailbox>> mailboxes;
    receive::StoreFileOps* fileOps = nullptr;
    std::vector<std::string> started;
};

}  // namespace receivetest
