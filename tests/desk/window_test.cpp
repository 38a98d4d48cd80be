// The main window: menus, pages, captions and the connection command.
#include <gtest/gtest.h>

#include <QAction>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QMenu>
#include <QMenuBar>
#include <QProcess>
#include <QProgressBar>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QScreen>
#include <QScrollBar>
#include <QStandardPaths>
#include <QTabWidget>
#include <QTableView>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QWindow>
#include <cstdio>
#include <optional>

#include "helpers.h"
#include "processes.h"
#include "window_frame.h"

using desktest::Desk;

// Readable failure output for rectangles.
inline void PrintTo(const QRect& r, std::ostream* os) {
    *os << r.x() << "," << r.y() << " " << r.width() << "x" << r.height();
}

namespace {

QStringList Captions(const QList<QAction*>& actions) {
    QStringList out;
    for (QAction* a : actions) out << a->text();
    return out;
}

TEST(Window, StartsEmptyWithItsMenusAndNoPage) {
    Desk d(/*with_db=*/false, /*with_template=*/false);
    desk::TForm1& f = *d.form;
    EXPECT_EQ(f.windowTitle(), QString());
    EXPECT_EQ(f.size(), QSize(1178, 635))
        << "the tests' screen must hold the designed size (tests/desk/main.cpp)";
    EXPECT_EQ(Captions(f.menuBar()->actions()), (QStringList{"File", "Data"}));
    EXPECT_EQ(Captions(f.t2->actions()), (QStringList{"Connect to HHU", "Exit"}));
    EXPECT_EQ(Captions(f.Data1->actions()), (QStringList{"Import data from excel", "Download from HHU"}));
    EXPECT_EQ(Captions(f.PopupMenu1->actions()), (QStringList{"Upload all data to HHU"}));
    EXPECT_EQ(Captions(f.PopupMenu2->actions()), (QStringList{"Export data to excel"}));
    EXPECT_EQ(f.PageControl1->tabText(0), QStringLiteral("Import meter data from excel and upload to HHU"));
    EXPECT_EQ(f.PageControl1->tabText(1), QStringLiteral("Download from HHU and export data to excel"));
    EXPECT_EQ(f.pageOnView(), -1);
    EXPECT_FALSE(f.PageControl1->isTabVisible(0));
    EXPECT_FALSE(f.PageControl1->isTabVisible(1));
    EXPECT_FALSE(f.ProgressBar2->isVisible());
    EXPECT_FALSE(f.ProgressBar3->isVisible());
    EXPECT_EQ(f.ListView2->columnCount(), 0);
    EXPECT_EQ(f.ProgressBar3->geometry(), QRect(172, 168, 793, 17));
    EXPECT_EQ(f.ProgressBar2->geometry().topLeft(), QPoint(240, 180));
    EXPECT_EQ(f.ProgressBar2->minimum(), 0);
    EXPECT_EQ(f.ProgressBar2->maximum(), 100);
    EXPECT_EQ(f.HandheldPort, 0);
    // Nothing is opened at start: no database, no table file appears.
    EXPECT_FALSE(QFile::exists(d.data.file("db.mdb")));
    EXPECT_TRUE(d.ui.messages.empty());
}

TEST(Window, DataCommandsSwitchPagesAndExitCloses) {
    Desk d;
    desk::TForm1& f = *d.form;
    d.ui.open_answers.push_back(std::nullopt);
    f.Meterdatamaintenance1->trigger();
    EXPECT_EQ(f.pageOnView(), 0);
    EXPECT_TRUE(f.PageControl1->isTabVisible(0));
    EXPECT_FALSE(f.PageControl1->isTabVisible(1));
    d.hc.get_result = 1;
    f.DownloadfromHHU1->trigger();
    EXPECT_EQ(f.pageOnView(), 1);
    EXPECT_FALSE(f.PageControl1->isTabVisible(0));
    EXPECT_TRUE(f.PageControl1->isTabVisible(1));
    d.ui.open_answers.push_back(std::nullopt);
    f.Meterdatamaintenance1->trigger();
    EXPECT_EQ(f.pageOnView(), 0);
    EXPECT_TRUE(f.isVisible());
    f.Quit1->trigger();
    EXPECT_FALSE(f.isVisible());
}

// The import's and upload's progress bar has its designed place and width where the window has its
// designed size; in a window that a small screen holds (798 x 575 in a frame on 800 x 600) it is
// shortened to lie whole inside its panel, clear of the grid's scroll bar, so all the progress shows.
TEST(Window, TheUploadBarStaysInsideItsPanelOnASmallScreen) {
    Desk d;
    desk::TForm1& f = *d.form;
    d.ui.open_answers.push_back(std::nullopt);
    f.Meterdatamaintenance1->trigger();  // page 0 on view
    f.show();
    QCoreApplication::processEvents();
    EXPECT_EQ(f.ProgressBar3->geometry(), QRect(172, 168, 793, 17));
    f.resize(798, 575);
    QCoreApplication::processEvents();
    const QRect bar = f.ProgressBar3->geometry();
    EXPECT_EQ(bar.topLeft(), QPoint(172, 168));
    const QWidget* panel = f.ProgressBar3->parentWidget();
    const int scroll_bar = f.DBGrid2->verticalScrollBar()->sizeHint().width();
    EXPECT_LE(bar.right(), panel->width() - 1 - scroll_bar) << panel->width();
    EXPECT_GT(bar.width(), 400);
    f.resize(1178, 635);
    QCoreApplication::processEvents();
    EXPECT_EQ(f.ProgressBar3->geometry(), QRect(172, 168, 793, 17));
}

struct ConnectCase {
    const char* name;
    std::vector<int32_t> results;
    std::string number;
    bool ok;
    int port;  // HandheldPort afterwards
    int calls;
    QString caption;
};

TEST(Connect, AttemptsCaptionsAndMessages) {
    const ConnectCase cases[] = {
        {"first attempt", {0}, "12345678", true, 1, 1, "12345678"},
        {"third attempt", {1, 2, 0}, "A1", true, 3, 3, "A1"},
        {"long number cut to 9", {0}, "123456789012", true, 1, 1, "123456789"},
        {"fifteen characters", {0}, "ABCDEFGHIJKLMNO", true, 1, 1, "ABCDEFGHI"},
        {"empty number", {0}, "", true, 1, 1, ""},
        {"no handheld", {1, 1, 1, 1}, "x", false, 0, 4, "Not connect!"},
        {"busy four times", {3, 3, 3, 3}, "x", false, 0, 4, "Not connect!"},
    };
    for (const ConnectCase& c : cases) {
        SCOPED_TRACE(c.name);
        Desk d(false, false);
        d.hc.number = c.number;
        d.hc.number_results.assign(c.results.begin(), c.results.end());
        QStringList captions_during_calls, captions_at_message;
        d.hc.on_number = [&] { captions_during_calls << d.form->windowTitle(); };
        d.ui.on_message = [&] { captions_at_message << d.form->windowTitle(); };
        d.form->ConnecttoHHU1->trigger();
        EXPECT_EQ(d.hc.count("number"), c.calls);
        for (int i = 0; i < c.calls; ++i) {
            EXPECT_EQ(d.hc.calls[static_cast<size_t>(i)].port, i + 1);
            EXPECT_EQ(d.hc.calls[static_cast<size_t>(i)].rate, 115200);
            EXPECT_EQ(captions_during_calls[i], QStringLiteral("Connecting........."));
        }
        EXPECT_EQ(d.form->HandheldPort, c.port);
        EXPECT_EQ(d.form->windowTitle(), c.caption);
        ASSERT_EQ(d.ui.messages.size(), 1u);
        EXPECT_EQ(d.ui.lastKind(), "information");
        EXPECT_EQ(d.ui.last(), c.ok ? QStringLiteral("The connection is successful")
                                    : QStringLiteral("Connect fail\uFF01"));
        // A failed connect shows "Not connect!" only after the message was closed.
        if (!c.ok) {
            EXPECT_EQ(captions_at_message.front(), QStringLiteral("Connecting........."));
        }
    }
}

TEST(Connect, FailureAfterSuccessKeepsThePortAndAnErrorEndsTheProbe) {
    Desk d(false, false);
    d.hc.number_results = {1, 0};
    d.form->ConnecttoHHU1Click();
    ASSERT_EQ(d.form->HandheldPort, 2);
    d.hc.number_results = {1, 1, 1, 1};
    d.form->ConnecttoHHU1Click();
    EXPECT_EQ(d.form->HandheldPort, 2);
    EXPECT_EQ(d.form->windowTitle(), QStringLiteral("Not connect!"));

    d.hc.calls.clear();
    d.hc.throw_on_number = true;
    d.form->ConnecttoHHU1Click();
    EXPECT_EQ(d.hc.count("number"), 1);
    EXPECT_EQ(d.ui.last(), QStringLiteral("Connect fail\uFF01"));
    EXPECT_EQ(d.form->windowTitle(), QStringLiteral("Not connect!"));
    EXPECT_EQ(d.form->HandheldPort, 2);
}

// Where a window was when the window system first exposed it (gave it to be painted).
class FirstExposure : public QObject {
  public:
    explicit FirstExposure(const QWidget*& window) : window_(window) {
        QCoreApplication::instance()->installEventFilter(this);
    }
    ~FirstExposure() override { QCoreApplication::instance()->removeEventFilter(this); }
    std::optional<QRect> frame;

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (!frame && event->type() == QEvent::Expose && window_ != nullptr &&
            watched == window_->windowHandle() && window_->windowHandle()->isExposed())
            frame = window_->frameGeometry();
        return false;
    }

  private:
    const QWidget*& window_;
};

// Run on a screen of its own by the test below: shows the window, prints where it is and where it was
// first exposed, and keeps it on the screen until its standard input ends.
TEST(WindowOnScreen, DISABLED_PrintGeometry) {
    // What the window system tells of a window's frame before the window is first mapped.
    std::optional<QMargins> asked;
    {
        QWidget other;
        other.winId();  // created, not shown
        asked = desk::FrameBeforeMapping(other.windowHandle());
    }
    const QWidget* window = nullptr;
    FirstExposure exposure(window);
    Desk d(false, false);
    desk::TForm1& f = *d.form;
    window = &f;
    QElapsedTimer waited;
    waited.start();
    while (!(f.windowHandle() && f.windowHandle()->isExposed()) && waited.elapsed() < 5000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    waited.restart();
    while (waited.elapsed() < 100) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    const QRect area = f.screen()->availableGeometry();
    const QRect menus(f.menuBar()->mapToGlobal(QPoint(0, 0)), f.menuBar()->size());
    const QRect data_menu = f.menuBar()->actionGeometry(f.Data1->menuAction());
    auto text = [](const QRect& r) {
        return QStringLiteral("%1 %2 %3 %4").arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height());
    };
    const QMargins before = asked.value_or(QMargins(-1, -1, -1, -1));
    std::printf("asked %d %d %d %d area %s frame %s exposed %s menus %s data-menu-right %d\n", before.left(),
                before.top(), before.right(), before.bottom(), qPrintable(text(area)),
                qPrintable(text(f.frameGeometry())), qPrintable(text(exposure.frame.value_or(QRect()))),
                qPrintable(text(menus)), menus.x() + data_menu.right());
    std::fflush(stdout);
    while (std::getchar() != EOF) {
    }
}

// The window on screens of several sizes: inside the available area with its frame, centred, shrunk
// only where the area is smaller than the designed 1178 x 635, and first exposed where it stays.  The
// offscreen platform draws a frame of 2 pixels around each window; under Xvfb alone no window manager
// adds one; under a window manager (openbox) the frame is known only once the window has been mapped.
// The X server itself is asked where the window is and what frame it has.
TEST(WindowOnScreen, OpensInsideTheScreenAndShrinksOnlyToFitIt) {
    enum class Kind {
        Offscreen,
        X,
        XWithWindowManager,
        // One that tells the frame only once the window has been mapped.
        XWithWindowManagerTellingLate
    };
    struct Case {
        const char* what;
        Kind kind;
        int width, height;
        // The window with its frame, as it must open; none where it depends on the window manager's
        // frame (centred, the client area shrunk to what the screen leaves beside the frame).
        std::optional<QRect> frame;
    };
    const Case cases[] = {
        {"small display", Kind::Offscreen, 1024, 768, QRect(0, 64, 1024, 639)},
        {"800 x 600", Kind::Offscreen, 800, 600, QRect(0, 0, 800, 600)},
        {"large display keeps the designed size", Kind::Offscreen, 1920, 1080, QRect(369, 220, 1182, 639)},
        {"small display under X", Kind::X, 1024, 768, QRect(0, 66, 1024, 635)},
        {"800 x 600 under X", Kind::X, 800, 600, QRect(0, 0, 800, 600)},
        {"large display under X", Kind::X, 1920, 1080, QRect(371, 222, 1178, 635)},
        {"800 x 600 under a window manager", Kind::XWithWindowManager, 800, 600, QRect(0, 0, 800, 600)},
        {"small display under a window manager", Kind::XWithWindowManager, 1024, 768, std::nullopt},
        {"800 x 600, the frame told once mapped", Kind::XWithWindowManagerTellingLate, 800, 600,
         QRect(0, 0, 800, 600)},
        {"small display, the frame told once mapped", Kind::XWithWindowManagerTellingLate, 1024, 768,
         std::nullopt},
    };
    const QString server = QStandardPaths::findExecutable(QStringLiteral("Xvfb"));
    const QString xdotool = QStandardPaths::findExecutable(QStringLiteral("xdotool"));
    const QString openbox = QStandardPaths::findExecutable(QStringLiteral("openbox"));
    const bool xlib = desktest::PythonHasXlib();
    QStringList left_out;  // the cases that lacked a tool
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const bool x = c.kind != Kind::Offscreen, late = c.kind == Kind::XWithWindowManagerTellingLate,
                   managed = c.kind == Kind::XWithWindowManager || late;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        QTemporaryDir dir;
        desktest::XServer xvfb;
        desktest::WindowManager manager;  // ended before the server
        if (x) {
            if (server.isEmpty() || xdotool.isEmpty() || !xlib || (managed && openbox.isEmpty())) {
                left_out << QString::fromLatin1(c.what);
                continue;
            }
            ASSERT_TRUE(xvfb.start(server, QSize(c.width, c.height)))
                << "Xvfb does not start or names no display";
            env.insert(QStringLiteral("DISPLAY"), xvfb.display());
            if (managed) {
                ASSERT_TRUE(manager.start(openbox, xvfb.display())) << "openbox does not start";
            }
            if (late)
                desktest::RunPython(QStringLiteral("x_window.py"), {QStringLiteral("hide-frame-request")}, {},
                                    env);
            env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
            // Under the sanitizers: Qt's X platform leaves an allocation of the system's D-Bus library
            // behind, which is none of the desk's (the suppression the program under X is run with).
            const QString lsan = env.value(QStringLiteral("LSAN_OPTIONS"));
            env.insert(
                QStringLiteral("LSAN_OPTIONS"),
                (lsan.isEmpty() ? QString() : lsan + QLatin1Char(':')) +
                    QStringLiteral("suppressions=" TARVIX_SOURCE_DIR "/tests/desk/e2e/program_leaks.supp"));
        } else {
            const QString config = dir.filePath(QStringLiteral("screen.json"));
            QFile f(config);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            f.write(
                QStringLiteral(R"({"screens": [{"name": "probe", "x": 0, "y": 0, "width": %1, "height": %2,
                                       "logicalDpi": 96, "logicalBaseDpi": 96, "dpr": 1}]})")
                    .arg(c.width)
                    .arg(c.height)
                    .toUtf8());
            f.close();
            env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen:configfile=") + config);
        }
        QProcess probe;
        probe.setProcessEnvironment(env);
        probe.start(QCoreApplication::applicationFilePath(),
                    {QStringLiteral("--gtest_also_run_disabled_tests"),
                     QStringLiteral("--gtest_filter=WindowOnScreen.DISABLED_PrintGeometry")});
        ASSERT_TRUE(probe.waitForStarted());
        auto end_probe = qScopeGuard([&probe] {
            if (probe.state() == QProcess::NotRunning) return;
            probe.kill();
            probe.waitForFinished();
        });
        QString out =
            desktest::ReadUntil(probe, QProcess::StandardOutput, QStringLiteral("data-menu-right"), 30000);
        // Where the X server has the window and its frame, while it is on the screen.
        QRect client_on_x;
        QMargins extents;
        if (x) {
            QProcess ask;
            ask.setProcessEnvironment(env);
            ask.start(xdotool,
                      {QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--pid"),
                       QString::number(probe.processId()), QStringLiteral(".")});
            ASSERT_TRUE(ask.waitForFinished(10000));
            const QString window =
                QString::fromLatin1(ask.readAllStandardOutput()).section(QLatin1Char('\n'), 0, 0);
            ASSERT_FALSE(window.isEmpty()) << "xdotool finds no window of the probe";
            const QString said = QString::fromLatin1(desktest::RunPython(
                QStringLiteral("x_window.py"), {QStringLiteral("geometry"), window}, {}, env));
            const QRegularExpressionMatch g =
                QRegularExpression(
                    QStringLiteral(R"(client (-?\d+) (-?\d+) (\d+) (\d+) extents (\d+) (\d+) (\d+) (\d+))"))
                    .match(said);
            ASSERT_TRUE(g.hasMatch()) << said.toStdString();
            client_on_x = QRect(g.captured(1).toInt(), g.captured(2).toInt(), g.captured(3).toInt(),
                                g.captured(4).toInt());
            extents = QMargins(g.captured(5).toInt(), g.captured(7).toInt(), g.captured(6).toInt(),
                               g.captured(8).toInt());
        }
        probe.closeWriteChannel();
        ASSERT_TRUE(probe.waitForFinished(30000));
        out += QString::fromLocal8Bit(probe.readAllStandardOutput());
        ASSERT_EQ(probe.exitCode(), 0) << out.toStdString() << probe.readAllStandardError().toStdString();
        const QRegularExpressionMatch m =
            QRegularExpression(
                QStringLiteral(
                    R"(asked (-?\d+) (-?\d+) (-?\d+) (-?\d+) area (-?\d+) (-?\d+) (\d+) (\d+) frame (-?\d+) (-?\d+) (\d+) (\d+) exposed (-?\d+) (-?\d+) (\d+) (\d+) menus (-?\d+) (-?\d+) (\d+) (\d+) data-menu-right (-?\d+))"))
                .match(out);
        ASSERT_TRUE(m.hasMatch()) << out.toStdString();
        auto rect = [&m](int first) {
            return QRect(m.captured(first).toInt(), m.captured(first + 1).toInt(),
                         m.captured(first + 2).toInt(), m.captured(first + 3).toInt());
        };
        const QMargins asked(m.captured(1).toInt(), m.captured(2).toInt(), m.captured(3).toInt(),
                             m.captured(4).toInt());
        const QRect area = rect(5), frame = rect(9), exposed = rect(13), menus = rect(17);
        EXPECT_EQ(area, QRect(0, 0, c.width, c.height));
        if (c.frame) {
            EXPECT_EQ(frame, *c.frame);
        }
        // A window manager that tells the frame only once the window is mapped may expose the window
        // before: it then moves once (the jump that asking beforehand avoids).
        if (!late) {
            EXPECT_EQ(exposed, frame) << "the window moved or changed its size after it was first exposed";
        }
        if (x) {
            EXPECT_EQ(client_on_x.marginsAdded(extents), frame)
                << "the X server has the window where the desk put it";
        }
        // Only a window manager can tell a frame before the window is mapped: the window opens with
        // it.  Where none does, the window is fitted again once mapped.
        EXPECT_EQ(asked, managed && !late ? extents : QMargins(-1, -1, -1, -1));
        if (managed) {
            ASSERT_FALSE(extents.isNull()) << "the window manager put no frame around the window";
            // The client area is the designed size, shrunk only to what the screen leaves beside the
            // frame, and the whole, with its title bar, is centred on the screen.
            const QSize room = area.size().shrunkBy(extents);
            EXPECT_EQ(client_on_x.size(), QSize(1178, 635).boundedTo(room));
            QRect centred(QPoint(), client_on_x.size().grownBy(extents));
            centred.moveCenter(area.center());
            EXPECT_EQ(frame, centred);
        }
        EXPECT_TRUE(area.contains(frame))
            << "the frame with its title bar and close button lies on the screen";
        if (x) {
            EXPECT_TRUE(area.contains(client_on_x)) << "the whole client area lies on the screen";
        }
        EXPECT_TRUE(area.contains(menus.topLeft()));
        EXPECT_LE(m.captured(21).toInt(), area.right()) << "the Data menu is in reach";
    }
    if (!left_out.isEmpty())
        GTEST_SKIP() << "left out for want of Xvfb, xdotool, python3-xlib or openbox (apt-get install xvfb "
                        "xdotool python3-xlib openbox): "
                     << left_out.join(QStringLiteral("; ")).toStdString() << "; the other cases ran";
}

TEST(Window, ApplicationTitleAndProcessNames) {
    EXPECT_EQ(desk::ApplicationTitle(QStringLiteral("KELVANORMProgram.exe")),
              QStringLiteral("Kelvanormprogram"));
    EXPECT_EQ(desk::ApplicationTitle(QStringLiteral("KELVANORMProgram")), QStringLiteral("Kelvanormprogram"));
    struct Case {
        const char* image;
        const char* wanted;
        bool match;
    };
    const Case cases[] = {
        {"EXCEL.EXE", "excel.exe", true},
        {"C:\\Program Files\\Office\\Excel.exe", "excel.exe", true},
        {"/usr/bin/excel.exe", "EXCEL.EXE", true},
        {"excel.exe.bak", "excel.exe", false},
        {"notexcel.exe", "excel.exe", false},
        {"C:\\x\\excel.exe", "C:\\X\\EXCEL.EXE", true},
        {"\xc3\xa9xcel.exe", "\xc3\x89XCEL.EXE", false},  // only a to z change case
    };
    for (const Case& c : cases) EXPECT_EQ(desk::ImageNameMatches(c.image, c.wanted), c.match) << c.image;
}

}  // namespace
