// Part files left by a desk that ended mid-write: removed once their process no longer runs, kept
// while it does, and no other file touched: every byte a folder held is still there afterwards, but
// for the unfinished writes of processes that are gone.
#include "temporaries.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTableWidget>
#include <QTemporaryDir>
#include <map>
#include <vector>

#include "helpers.h"
#include "processes.h"

namespace {

// The id of a process that has ended (and been reaped).
long long EndedProcess() {
    QProcess p;
    p.start(QStringLiteral("/bin/true"), {});
    EXPECT_TRUE(p.waitForStarted());
    const long long pid = p.processId();
    EXPECT_TRUE(p.waitForFinished());
    return pid;
}

void Touch(const QString& path, const QByteArray& bytes = "part") {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly)) << path.toStdString();
    f.write(bytes);
}

TEST(Temporaries, NamesOfTheDesksOwnPartFiles) {
    struct Case {
        const char* name;
        long long owner;  // 0: not one of the desk's
    };
    const Case cases[] = {
        {"downa.dbf.part123-0", 123},
        {"DOWNA.DBF.part123-7", 123},
        {"downa.dbi.part9-1", 9},
        {"A.DBC.part45-0", 45},
        {"a.dbi.part45-2", 45},
        {".report1.xlsx.part77-0", 77},
        {".Informe de junio.xls.part77-3", 77},
        {"downa.dbf.part123", 0},
        {"downa.dbf.part-0", 0},
        {"downa.dbf.part123-0.bak", 0},
        {"downa.dbf.part123-0.previous", 0},  // an earlier table an earlier release held aside
        {"downa.dbi.previous", 0},
        {"downa.dbf.part123-0.previous.1", 0},
        {"xdowna.dbf.part123-0", 0},
        {"B.DBF.part123-0", 0},
        {"A.DBF.part123-0", 0},
        {"report1.xlsx.part77-0", 0},
        {".report1.xlsx.part", 0},
        {".report1.csv.part77-0", 0},
        {".report1.xlsx.part77-0~", 0},
        {"downa.dbf.part0-0", 0},
        {"downa.dbf.part12345678901-0", 0},
        {"downa.dbf.part123-0\n", 0},  // a line feed after the whole name
        {"A.DBC.part45-0\n", 0},
        {".report1.xlsx.part77-0\n", 0},
        {"\ndowna.dbf.part123-0", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::optional<long long> owner = desk::TemporaryFileOwner(QString::fromUtf8(c.name));
        if (c.owner == 0)
            EXPECT_FALSE(owner.has_value());
        else
            EXPECT_EQ(owner.value_or(-1), c.owner);
    }
    // The report's own part file is one of them, named after this process.
    const QString report = desk::ReportTemporaryName(QStringLiteral("informe.xlsx"));
    EXPECT_EQ(desk::TemporaryFileOwner(report).value_or(-1), QCoreApplication::applicationPid());
    EXPECT_TRUE(report.startsWith(QStringLiteral(".informe.xlsx.part")));
}

TEST(Temporaries, ProcessGoneOnlyWhenItCannotHaveWrittenTheFile) {
    const QDateTime now = QDateTime::currentDateTime();
    EXPECT_TRUE(desk::ProcessGone(EndedProcess(), now));
    EXPECT_FALSE(desk::ProcessGone(QCoreApplication::applicationPid(), now.addYears(-5)));
    QProcess running;
    running.start(QStringLiteral("/bin/sleep"), {QStringLiteral("60")});
    ASSERT_TRUE(running.waitForStarted());
    EXPECT_FALSE(desk::ProcessGone(running.processId(), now.addSecs(1)));
    // The id now names a process that started after the file was last written: another process.
    EXPECT_TRUE(desk::ProcessGone(running.processId(), now.addSecs(-3600)));
    running.kill();
    running.waitForFinished();
}

TEST(Temporaries, StaleFilesGoLiveOnesAndOthersStay) {
    QTemporaryDir dir;
    const QDir folder(dir.path());
    const long long dead = EndedProcess();
    QProcess running;
    running.start(QStringLiteral("/bin/sleep"), {QStringLiteral("60")});
    ASSERT_TRUE(running.waitForStarted());
    const long long live = running.processId();
    auto part = [](const char* pattern, long long pid) { return QString::fromUtf8(pattern).arg(pid); };

    const QStringList stale = {part("downa.dbf.part%1-0", dead), part("DOWNA.DBF.part%1-3", dead),
                               part("A.DBC.part%1-1", dead), part("A.DBI.part%1-0", dead),
                               part(".report1.xlsx.part%1-0", dead)};
    const QStringList kept = {part("downa.dbf.part%1-0", live),
                              part(".report1.xlsx.part%1-1", live),
                              part("downa.dbf.part%1-0", QCoreApplication::applicationPid()),
                              part("downa.dbf.part%1", dead),
                              part("downa.dbf.part%1-0.bak", dead),
                              part("xdowna.dbf.part%1-0", dead),
                              part("report1.xlsx.part%1-0", dead),
                              part(".report1.csv.part%1-0", dead),
                              part("B.DBF.part%1-0", dead),
                              QStringLiteral(".report1.xlsx.part"),
                              QStringLiteral("downa.dbf"),
                              QStringLiteral("A.DBF"),
                              QStringLiteral(".A.DBF.part")};
    for (const QString& name : stale + kept) Touch(folder.filePath(name));
    // A live process's id given again to a process started after the file was written.
    const QString reused = part("downa.dbi.part%1-4", live);
    Touch(folder.filePath(reused));
    {
        QFile f(folder.filePath(reused));
        ASSERT_TRUE(f.open(QIODevice::ReadWrite));
        ASSERT_TRUE(
            f.setFileTime(QDateTime::currentDateTime().addSecs(-3600), QFileDevice::FileModificationTime));
    }
    // Not a regular file of the pattern: a folder, and a link to a file elsewhere.
    const QString folder_name = part("downa.dbf.part%1-1", dead);
    ASSERT_TRUE(folder.mkdir(folder_name));
    QTemporaryDir elsewhere;
    const QString outside = QDir(elsewhere.path()).filePath(QStringLiteral("keep.txt"));
    Touch(outside);
    const QString link = part("downa.dbf.part%1-2", dead);
    ASSERT_TRUE(QFile::link(outside, folder.filePath(link)));

    EXPECT_EQ(desk::RemoveStaleTemporaries(dir.path()), stale.size() + 1);
    for (const QString& name : stale) EXPECT_FALSE(folder.exists(name)) << name.toStdString();
    EXPECT_FALSE(folder.exists(reused));
    for (const QString& name : kept) EXPECT_TRUE(folder.exists(name)) << name.toStdString();
    EXPECT_TRUE(QFileInfo(folder.filePath(folder_name)).isDir());
    EXPECT_TRUE(QFileInfo(folder.filePath(link)).isSymLink());
    EXPECT_TRUE(QFileInfo::exists(outside));
    running.kill();
    running.waitForFinished();
}

// A process that has ended and that its parent has not reaped yet: a zombie.
class Zombie {
  public:
    Zombie() : pid_(fork()) {
        if (pid_ == 0) _exit(0);
    }
    ~Zombie() {
        if (pid_ > 0) waitpid(pid_, nullptr, 0);
    }
    Zombie(const Zombie&) = delete;
    Zombie& operator=(const Zombie&) = delete;
    // Once the process has ended (bounded wait); -1 when it never did.
    long long pid() const {
        if (pid_ <= 0) return -1;
        const bool ended = desktest::WaitUntil([this] {
            siginfo_t info{};
            return waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
                   info.si_pid == pid_;
        });
        return ended ? pid_ : -1;
    }

  private:
    pid_t pid_;
};

// Whose part file a name holds, if any.
enum class Owner { None, Gone, Zombie, Live, ThisProcess };

// A file of a folder before the clean-up ("%1" in its name: its owner's process id), and whether the
// clean-up may remove it.
struct FolderFile {
    const char* name;
    Owner owner;
    QByteArray bytes;
    bool goes;
};

struct Fixture {
    const char* what;
    std::vector<FolderFile> files;
};

// Writes the fixture's files into a folder of its own, runs the clean-up and checks that exactly the
// files that may go have gone and every other one holds the bytes it started with.
void RunFixture(const Fixture& fixture, const std::map<Owner, long long>& pids) {
    SCOPED_TRACE(fixture.what);
    QTemporaryDir dir;
    const QDir folder(dir.path());
    std::map<QString, QByteArray> kept;
    int goes = 0;
    for (const FolderFile& f : fixture.files) {
        QString name = QString::fromUtf8(f.name);
        if (f.owner != Owner::None) name = name.arg(pids.at(f.owner));
        Touch(folder.filePath(name), f.bytes);
        if (f.goes)
            ++goes;
        else
            kept[name] = f.bytes;
    }
    EXPECT_EQ(desk::RemoveStaleTemporaries(dir.path()), goes);
    std::map<QString, QByteArray> after;
    for (const QString& name : folder.entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot))
        after[name] = desktest::FileBytes(folder.filePath(name));
    EXPECT_EQ(after, kept);
}

// Table files as a download may leave them: a complete table, and one as the handheld sends it
// (packed) that is not yet unpacked.
struct TableFiles {
    QByteArray complete, packed;
};
TableFiles MakeTableFiles(const QDir& scratch) {
    TableFiles t;
    const QString table = scratch.filePath(QStringLiteral("table.dbf"));
    desktest::WriteTaskTable(table, {{{"nid", "1"}}, {{"nid", "2"}}, {{"nid", "3"}}});
    t.complete = desktest::FileBytes(table);
    // Date, blanks, 1 record of 2 bytes, 1 field "nid" N(3).
    t.packed = QByteArray("\x7E\x0C\x0B", 3) + QByteArray(8, ' ') + QByteArray("\x01\x00\x02\x00\x01", 5) +
               QByteArray("nid\0\0\0\0\0\0\0N\x02\x03\x00\x00\x00", 16) + QByteArray("\xD1\x23", 2);
    return t;
}

class CleanUp : public ::testing::Test {
  protected:
    void SetUp() override {
        running_.start(QStringLiteral("/bin/sleep"), {QStringLiteral("60")});
        ASSERT_TRUE(running_.waitForStarted());
        pids_ = {{Owner::Gone, EndedProcess()},
                 {Owner::Live, running_.processId()},
                 {Owner::ThisProcess, QCoreApplication::applicationPid()}};
        const TableFiles t = MakeTableFiles(QDir(scratch_.path()));
        complete_ = t.complete;
        packed_ = t.packed;
        earlier_ = t.complete + "earlier";
    }
    void TearDown() override {
        running_.kill();
        running_.waitForFinished();
    }

    QTemporaryDir scratch_;
    QProcess running_;
    std::map<Owner, long long> pids_;
    QByteArray complete_, packed_, earlier_;
    const QByteArray older_packed_ = "packed table of an earlier failed download";
    const QByteArray newer_side_ = "side file of the table in place";
    const QByteArray older_side_ = "side file of an earlier table";
    const QByteArray report_part_ = "half a report";
};

// Nothing the desk's clean-up touches is ever the only copy of anything: it removes the unfinished
// writes of processes that are gone and leaves every other file, whatever an earlier release held
// aside included, exactly as it was.
TEST_F(CleanUp, NothingButTheUnfinishedWritesOfGoneProcessesLeavesTheFolder) {
    const Fixture fixtures[] = {
        {"a download not yet unpacked, downa.db$ taken by an older failed one, the earlier table held aside",
         {{"downa.dbf.part%1-0.previous", Owner::Gone, earlier_, false},
          {"downa.dbf", Owner::None, packed_, false},
          {"downa.db$", Owner::None, older_packed_, false}}},
        {"a download not yet unpacked, downa.db$ free, the earlier table held aside",
         {{"downa.dbf.part%1-0.previous", Owner::Gone, earlier_, false},
          {"downa.dbf", Owner::None, packed_, false}}},
        {"the earlier table held aside, nothing in its place",
         {{"downa.dbf.part%1-0.previous", Owner::Gone, earlier_, false}}},
        {"a complete table with its newer side file, older side files held aside",
         {{"downa.dbf", Owner::None, complete_, false},
          {"downa.dbi", Owner::None, newer_side_, false},
          {"downa.dbi.part%1-0.previous", Owner::Gone, older_side_, false},
          {"downa.dbi.previous", Owner::None, older_side_ + " too", false}}},
        {"an older side file in place, a newer one held aside",
         {{"downa.dbf", Owner::None, complete_, false},
          {"downa.dbi", Owner::None, older_side_, false},
          {"downa.dbi.previous", Owner::None, newer_side_, false}}},
        {"the unfinished writes of a download whose process is gone",
         {{"downa.dbf", Owner::None, complete_, false},
          {"downa.dbf.part%1-0", Owner::Gone, packed_.left(10), true},
          {"DOWNA.DBI.part%1-1", Owner::Gone, newer_side_.left(4), true},
          {"downa.dbf.part%1-2.previous", Owner::Gone, earlier_, false},
          {"A.DBC.part%1-3", Owner::Gone, packed_, true},
          {".informe.xlsx.part%1-0", Owner::Gone, report_part_, true},
          {"downa.dbf.part%1-0\n", Owner::Gone, earlier_, false}}},  // not a name the desk makes
        {"the writes of a process that still runs",
         {{"downa.dbf", Owner::None, complete_, false},
          {"downa.dbf.part%1-0", Owner::Live, packed_, false},
          {"a.dbi.part%1-1", Owner::Live, newer_side_, false},
          {".informe.xlsx.part%1-0", Owner::Live, report_part_, false}}},
        {"this process's own writes",
         {{"downa.dbf.part%1-0", Owner::ThisProcess, packed_, false},
          {".informe.xls.part%1-0", Owner::ThisProcess, report_part_, false}}},
    };
    for (const Fixture& f : fixtures) RunFixture(f, pids_);
}

// A process that has ended but is not yet reaped by its parent writes nothing more: its part files
// are unfinished writes like those of any process that is gone.
TEST_F(CleanUp, TheUnfinishedWritesOfAZombieGo) {
    Zombie zombie;
    pids_[Owner::Zombie] = zombie.pid();
    ASSERT_GT(pids_[Owner::Zombie], 0) << "the child did not end";
    RunFixture({"a zombie's writes beside a complete table",
                {{"downa.dbf", Owner::None, complete_, false},
                 {"downa.dbf.part%1-0", Owner::Zombie, packed_, true},
                 {".informe.xlsx.part%1-0", Owner::Zombie, report_part_, true}}},
               pids_);
}

// The download clears the data folder before its transfer, the export the report's folder.
TEST(Temporaries, DownloadAndExportClearTheirFolders) {
    desktest::Desk d;
    const long long dead = EndedProcess();
    const QString download_part = d.data.file(QStringLiteral("downa.dbf.part%1-0").arg(dead));
    const QString report_part = d.data.file(QStringLiteral(".informe.xlsx.part%1-0").arg(dead));
    Touch(download_part);
    bool gone_before_transfer = false;
    d.hc.on_get = [&] {
        gone_before_transfer = !QFileInfo::exists(download_part);
        Touch(report_part);  // the desk that ended while writing a report
        desktest::WriteTaskTable(d.data.file(QStringLiteral("downa.dbf")), {{{"nid", "1"}}});
    };
    d.form->DownloadfromHHU1Click();
    EXPECT_TRUE(gone_before_transfer);
    ASSERT_EQ(d.form->ListView2->rowCount(), 1);
    ASSERT_TRUE(QFileInfo::exists(report_part));

    d.ui.save_answers.push_back(desk::SaveChoice{d.data.file(QStringLiteral("informe")), 2});
    d.form->Exportdatatoexcel2Click();
    ASSERT_TRUE(d.ui.last().startsWith(QStringLiteral("Data has been successfully exported to\uFF1A")));
    EXPECT_FALSE(QFileInfo::exists(report_part));
    EXPECT_TRUE(QFileInfo::exists(d.data.file(QStringLiteral("informe.xlsx"))));
    for (const QString& name : QDir(d.data.path()).entryList(QDir::Files | QDir::Hidden))
        EXPECT_FALSE(name.contains(QStringLiteral(".part"))) << name.toStdString();
}

}  // namespace
