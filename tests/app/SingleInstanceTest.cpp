// SPDX-License-Identifier: MIT
#include "tests/app/AppFixture.h"

#include "app/SingleInstance.h"

#include <QCoreApplication>
#include <QProcess>

using SingleInstanceTest = AppFixture;

// A second start finds the first instance, asks it to raise its window and
// ends at once; the first keeps running.
TEST_F(SingleInstanceTest, SecondInstanceRaisesTheFirst) {
    app::SingleInstance first;
    ASSERT_TRUE(first.acquire());
    int raised = 0;
    first.onRaise = [&] { ++raised; };

    app::SingleInstance sameProcess;
    EXPECT_FALSE(sameProcess.acquire());
    ASSERT_TRUE(waitFor([&] { return raised == 1; }));

    QProcess second;
    second.start(QCoreApplication::applicationDirPath() + "/opal", {});
    ASSERT_TRUE(second.waitForStarted(10000));
    ASSERT_TRUE(waitFor([&] { return second.state() == QProcess::NotRunning; }, 30000));
    EXPECT_EQ(second.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(second.exitCode(), 0);
    ASSERT_TRUE(waitFor([&] { return raised == 2; }));
}
