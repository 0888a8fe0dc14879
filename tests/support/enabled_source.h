// A data source copy opened with a test driver by an application that has a platform window, as
// the handshake and transfer tests need it. Message boxes are recorded instead of printed.
#pragma once

#include <vector>

#include "platform/window.h"
#include "support/test_support.h"

namespace lumo::test {

// Plays the application's side of a TWAIN session against a source loaded from a scratch folder.
// Open installs the scripted driver and loads the source, and has to come before the calls that
// use either; Enable, Pending and Disable then send the session's triplets, and AppMessages and
// boxes show what reached the application. TearDown closes a source that the test left open.
class SourceWithDriver : public ::testing::Test {
protected:
    void SetUp() override {
        appWindow = platform::CreateWindowU8("TestApp", "Test application", platform::WS_POPUP,
                                             {0, 0, 200, 100}, nullptr);
        platform::SetMessageBoxPolicy([this](const platform::MessageBoxRequest& request) {
            boxes.push_back(request);
            return platform::DefaultMessageBoxAnswer(request.type);
        });
    }
    void TearDown() override {
        // The source goes first, while the window it was enabled with still exists and message
        // boxes are still recorded.
        if (source) Close();
        platform::SetMessageBoxPolicy(nullptr);
        // Not set by this fixture, but cleared so that a policy set by a test cannot outlive it.
        platform::SetModalIdlePolicy(nullptr);
        platform::DestroyWindow(appWindow);
        DrainMessages();
    }

    fs::path Dir() const { return scratch.path() / "ds"; }

    // Installs the driver, loads the source under key and opens it; the application's TWAIN
    // product name is appName.
    void Open(const std::string& script = "", const std::string& key = "LUMOA8",
              const std::string& appName = "tester", const std::string& variant = "testdrv") {
        struct Row {
            const char* key;
            const char* driver;
            const char* product;
        } rows[] = {{"LUMOA8", "Slimdrv.dll", "Lumo A8 V1.1"},
                    {"LUMOA6", "Oemd00.dll", "Lumo A6 V1.1"},
                    {"OEMK04", "OemD04.dll", "OEM Scanner 04 V1.1"},
                    {"OEMK32", "SLIMDRV.dll", "OEM Scanner 32 V1.1"}};
        const Row* row = nullptr;
        // key is a std::string, so this compares the text and not the pointers.
        for (const Row& r : rows)
            if (r.key == key) row = &r;
        ASSERT_NE(row, nullptr) << key;
        driver = InstallTestDriver(Dir(), row->driver, script, variant);
        source = std::make_unique<LoadedSource>(Dir(), key + ".ds");
        // The field is a fixed TWAIN string of 34 bytes, so appName may have at most 33
        // characters. It is filled in before the source is opened.
        strcpy(source->app.ProductName, appName.c_str());
        TW_IDENTITY id{};
        strcpy(id.ProductName, row->product);
        ASSERT_EQ(source->Call(DG_CONTROL, DAT_IDENTITY, MSG_OPENDS, &id), TWRC_SUCCESS);
    }
    void Close() {
        TW_IDENTITY id{};
        source->Call(DG_CONTROL, DAT_IDENTITY, MSG_CLOSEDS, &id);
        source.reset();
    }
    void Script(const std::string& script) {
        // Replaces the whole script beside the installed driver, so earlier settings are gone
        // unless repeated.
        std::ofstream(driver.generic_string() + ".script") << "[Driver]\n" << script;
    }
    TW_UINT16 Enable(bool showUI, platform::HWND parent = nullptr) {
        ui = TW_USERINTERFACE{TW_BOOL(showUI), 1, parent ? parent : appWindow};
        return source->Call(DG_CONTROL, DAT_USERINTERFACE, MSG_ENABLEDS, &ui);
    }
    TW_UINT16 Disable() {
        TW_USERINTERFACE off{0, 0, appWindow};
        return source->Call(DG_CONTROL, DAT_USERINTERFACE, MSG_DISABLEDS, &off);
    }
    TW_UINT16 Pending(TW_UINT16 msg, int* count = nullptr) {
        TW_PENDINGXFERS pending{};
        TW_UINT16 rc = source->Call(DG_CONTROL, DAT_PENDINGXFERS, msg, &pending);
        // TWAIN gives an unknown number of pending images as 0xFFFF; the signed cast turns that
        // into -1.
        if (count) *count = TW_INT16(pending.Count);
        return rc;
    }
    // The message numbers queued for the application window, taken off the queue.
    std::vector<uint32_t> AppMessages() {
        std::vector<uint32_t> messages;
        platform::MSG msg;
        while (platform::PeekMessageU8(&msg, appWindow, platform::PM_REMOVE))
            messages.push_back(msg.message);
        return messages;
    }
    void DrainMessages() {
        platform::MSG msg;
        // A null window takes the messages of all the thread's windows; they are dropped without
        // being dispatched.
        while (platform::PeekMessageU8(&msg, nullptr, platform::PM_REMOVE)) {
        }
    }
    std::string Calls() { return DriverCalls(driver); }

    // Declared before source so that it is destroyed after it: the folder must outlast the library
    // loaded from it.
    ScratchDir scratch;
    fs::path driver;
    std::unique_ptr<LoadedSource> source;
    platform::HWND appWindow = nullptr;
    TW_USERINTERFACE ui{};
    std::vector<platform::MessageBoxRequest> boxes;
};

}  // namespace lumo::test
