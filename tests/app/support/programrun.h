#pragma once
// One run of the program's start, as StartProgram does it: the main window first, then the
// data module, then show; the operator's part scripted through RecordingDialogs.
#include "testdatabase.h"

#include "dmunit.h"
#include "smsqunfa.h"
#include "ui/recordingdialogs.h"

#include <memory>

namespace lumora::test {

struct ProgramRun {
    TestFolder folder;
    ui::RecordingDialogs boxes;
    std::unique_ptr<TfrmSmsQunfa> main;
    std::unique_ptr<Tdm> data;

    void start()
    {
        stop();
        main = std::make_unique<TfrmSmsQunfa>();
        data = std::make_unique<Tdm>();
        main->show();
    }
    // The windows go before the connection they use.
    void stop()
    {
        main.reset();
        data.reset();
        ui::ResetTerminated();
    }
    ~ProgramRun() { stop(); }
};

} // namespace lumora::test
