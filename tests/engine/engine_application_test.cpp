// Has its own main: the application object under test is the host's, not the plain one of the other tests.
#include <gtest/gtest.h>

#include <QTimer>

#include "engine/engine_application.h"

namespace {

// Throws from its event handler for QEvent::User and passes other events to QObject, so a posted
// event is enough to raise an exception inside the loop.
class ThrowingObject : public QObject {
public:
    bool event(QEvent* event) override {
        if (event->type() == QEvent::User) throw std::runtime_error("event handler failed");
        return QObject::event(event);
    }
};

TEST(EngineApplication, ExceptionsOfEventHandlersReachTheHandlerAndTheLoopGoesOn) {
    std::vector<std::string> caught;
    mivra::engine::setUncaughtExceptionHandler([&](std::exception_ptr e) {
        try {
            std::rethrow_exception(e);
        } catch (const std::exception& error) {
            caught.push_back(error.what());
        }
    });
    ThrowingObject object;
    QCoreApplication::postEvent(&object, new QEvent(QEvent::User));
    // The second event shows that the handler stays in place after the first exception.
    QCoreApplication::postEvent(&object, new QEvent(QEvent::User));
    bool loopWentOn = false;
    // The timer fires only if the loop survives both exceptions, and it also ends exec.
    QTimer::singleShot(50, [&] {
        loopWentOn = true;
        QCoreApplication::quit();
    });
    QCoreApplication::exec();
    EXPECT_TRUE(loopWentOn);
    EXPECT_EQ(caught, (std::vector<std::string>{"event handler failed", "event handler failed"}));
    // The handler holds a reference to the local vector, so it is removed before that vector goes
    // away.
    mivra::engine::setUncaughtExceptionHandler(nullptr);
}

}  // namespace

int main(int argc, char** argv) {
    mivra::engine::EngineApplication application(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
