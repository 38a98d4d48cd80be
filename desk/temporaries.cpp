#include "temporaries.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <atomic>

#include "processes.h"

namespace desk {

namespace {

// The files the library replaces in the data folder for the desk: the downloaded table and its side
// file, the packed copy and side file of an uploaded table.  Its part files are the target's name (in
// the case the folder already holds it) with ".part<pid>-<n>".  The forms are anchored with \A and \z,
// which match at the very ends of the name only ("$" would also match before a final line feed and
// so claim a name the desk never made).
const QRegularExpression& LibraryPart() {
    static const QRegularExpression form(
        QStringLiteral(R"(\A((?i:downa\.dbf|downa\.dbi|a\.dbc|a\.dbi))\.part([0-9]{1,10})-[0-9]{1,10}\z)"));
    return form;
}

// The report's own part file: the report's name (which always ends in ".xls" or ".xlsx") hidden.
const QRegularExpression& ReportPart() {
    static const QRegularExpression form(
        QStringLiteral(R"(\A\.(.+\.xlsx?)\.part([0-9]{1,10})-[0-9]{1,10}\z)"));
    return form;
}

std::atomic<unsigned> g_report_parts{0};

}  // namespace

std::optional<long long> TemporaryFileOwner(const QString& file_name) {
    QRegularExpressionMatch m = LibraryPart().match(file_name);
    if (!m.hasMatch()) m = ReportPart().match(file_name);
    if (!m.hasMatch()) return std::nullopt;
    bool ok = false;
    const long long pid = m.captured(2).toLongLong(&ok);
    if (!ok || pid <= 0) return std::nullopt;
    return pid;
}

QString ReportTemporaryName(const QString& target_file_name) {
    return QStringLiteral(".%1.part%2-%3")
        .arg(target_file_name)
        .arg(QCoreApplication::applicationPid())
        .arg(g_report_parts.fetch_add(1));
}

int RemoveStaleTemporaries(const QString& folder) {
    const QDir dir(folder);
    int removed = 0;
    for (const QString& name : dir.entryList(QDir::Files | QDir::Hidden | QDir::System | QDir::NoSymLinks)) {
        const std::optional<long long> pid = TemporaryFileOwner(name);
        if (!pid) continue;
        const QString path = dir.filePath(name);
        const QFileInfo info(path);
        if (info.isSymLink() || !info.isFile() || !OwnedByThisUser(info.ownerId())) continue;
        if (ProcessGone(*pid, info.lastModified()) && QFile::remove(path)) ++removed;
    }
    return removed;
}

}  // namespace desk
