// Calls from the board thread into the window: a view call runs on the
// user-interface thread and hands back its result; a question blocks the board
// thread until the user answers it.
#include "controls/ui_thread.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QLineEdit>
#include <QMessageBox>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <atomic>
#include <chrono>
#include <optional>
#include <string>

#include "app/qt_prompts.h"
#include "core/board_thread.h"

namespace {

using namespace std::chrono_literals;

// Waits for the board thread while the window's thread keeps handling events.
bool WaitIdle(kelvaro::BoardThread& board) {
    for (int i = 0; i < 5000; ++i) {
        QCoreApplication::processEvents();
        if (board.WaitIdle(1ms)) return true;
    }
    return false;
}

TEST(OnUiThread, AViewCallFromTheBoardThreadRunsOnTheWindowsThreadInOrder) {
    QLineEdit field;
    kelvaro::BoardThread board;
    QThread* setOn = nullptr;
    QThread* readOn = nullptr;
    std::string read;
    bool boardIsElsewhere = false;
    board.Post([&] {
        boardIsElsewhere = !kelvaro::OnUiThreadNow();
        kelvaro::OnUiThread([&] {
            setOn = QThread::currentThread();
            field.setText(QStringLiteral("3.300"));
        });
        read = kelvaro::OnUiThread([&] {
            readOn = QThread::currentThread();
            return field.text().toStdString();
        });
    });
    ASSERT_TRUE(WaitIdle(board));
    EXPECT_TRUE(boardIsElsewhere);
    EXPECT_EQ(setOn, qApp->thread());
    EXPECT_EQ(readOn, qApp->thread());
    EXPECT_EQ(read, "3.300");  // the getter saw the setter that came before it
}

TEST(OnUiThread, OnTheWindowsThreadTheCallRunsAtOnce) {
    int ran = 0;
    EXPECT_EQ(kelvaro::OnUiThread([&] { return ++ran; }), 1);
    EXPECT_EQ(ran, 1);
}

TEST(QtPromptsFromTheBoardThread, AQuestionBlocksTheBoardThreadUntilAnswered) {
    kelvaro::QtPrompts prompts("kelvaro");
    kelvaro::BoardThread board;
    std::atomic<bool> answered{false};
    std::optional<kelvaro::Answer> answer;
    board.Post([&] {
        answer = prompts.Ask(kelvaro::kNoOwner, "Save the file?");
        answered = true;
    });

    // The box runs its own loop on this thread; look at it from inside.
    QString text;
    bool boardWaited = false;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box) return;
        poll.stop();
        text = box->text();
        QTest::qWait(100);  // the board thread stays blocked however long the user takes
        boardWaited = !answered && !board.Idle();
        box->button(QMessageBox::No)->click();
    });
    poll.start(5);
    ASSERT_TRUE(WaitIdle(board));
    EXPECT_EQ(text, "Save the file?");
    EXPECT_TRUE(boardWaited);
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(*answer, kelvaro::Answer::No);
}

TEST(QtPromptsFromTheBoardThread, SilencedPromptsShowNothingAndAnswerCancel) {
    kelvaro::QtPrompts prompts("kelvaro");
    prompts.Silence();
    kelvaro::BoardThread board;
    std::optional<kelvaro::Answer> answer;
    std::optional<std::string> file = "unset";
    board.Post([&] {
        prompts.Tell(kelvaro::kNoOwner, "Read failed!");
        answer = prompts.Ask(kelvaro::kNoOwner, "Save the file?");
        file = prompts.ChooseFileToSave(kelvaro::kNoOwner, "All (*.*)|*.*||");
    });
    ASSERT_TRUE(WaitIdle(board));
    EXPECT_EQ(answer, kelvaro::Answer::Cancel);
    EXPECT_EQ(file, std::nullopt);
}

}  // namespace
