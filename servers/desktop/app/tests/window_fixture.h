// A window of a desktop server with test doubles for its boxes, choosers and
// help, over a settings store of the test's own.
#pragma once
#include <QString>
#include <QTest>
#include <memory>

#include "../../tests/desktop_fixture.h"
#include "qtk/choosers.h"
#include "qtk/help.h"
#include "qtk/message_boxes.h"
#include "qtk/qt_reactor.h"
#include "server_window.h"

namespace servers::desktop::test {

class WindowFixture : public StoreFixture {
protected:
    // Probes for a server on loopback; a test may change them before Make.
    void SetUp() override {
        StoreFixture::SetUp();
        probes_ = LoopbackProbes(&service_);
    }

    ServerWindow& Make(const DesktopTraits& traits) {
        window_ = std::make_unique<ServerWindow>(traits, loop_, WindowKit{&boxes_, true, &choosers_, &help_}, probes_);
        window_->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(window_.get()));
        return *window_;
    }
    QString LastBox() const { return boxes_.shown.empty() ? QString() : boxes_.shown.back().text; }

    qtk::QtReactor loop_;
    qtk::FakeMessageBoxes boxes_;
    qtk::FakeFileChoosers choosers_;
    qtk::FakeHelp help_;
    DesktopProbes probes_;
    ServiceState service_ = ServiceState::Absent;
    std::unique_ptr<ServerWindow> window_;
};

}  // namespace servers::desktop::test
