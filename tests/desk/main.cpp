// The desk's tests run with a real (offscreen) Qt application, on a screen large enough for the
// window's designed size (the offscreen platform's own screen is 800 x 600), whether ctest or a
// developer starts them; a platform already named in the environment is kept.  The programs they start
// (the desk links the library) keep the library's lock files and shared data under a name and in a
// folder of the run's own, removed at its end, unless the environment names them.
#include <gtest/gtest.h>

#include <QApplication>
#include <QFile>
#include <QTemporaryDir>
#include <optional>

namespace {
QtMessageHandler g_default = nullptr;
// The offscreen platform says these for every top-level window and popup menu; they tell nothing about
// the desk.
void Filter(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    if (message.contains(QLatin1String("propagateSizeHints")) ||
        message.contains(QLatin1String("This plugin does not support")))
        return;
    if (g_default) g_default(type, context, message);
}
}  // namespace

int main(int argc, char** argv) {
    g_default = qInstallMessageHandler(Filter);
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen:configfile=" TARVIX_SOURCE_DIR "/tests/desk/screen.json");
    std::optional<QTemporaryDir> runtime;  // made private to this user, as a runtime folder must be
    if (qEnvironmentVariableIsEmpty("XDG_RUNTIME_DIR")) {
        runtime.emplace();
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime->path()));
    }
    QByteArray instance;
    if (qEnvironmentVariableIsEmpty("TARVIX_SHM_NAME")) {
        instance = "tarvix-desk-tests-" + QByteArray::number(QCoreApplication::applicationPid());
        qputenv("TARVIX_SHM_NAME", instance);
    }
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    const int result = RUN_ALL_TESTS();
    // A program the tests killed left the shared data behind; the lock files go with the folder.
    if (!instance.isEmpty()) QFile::remove(QStringLiteral("/dev/shm/") + QString::fromLatin1(instance));
    return result;
}
