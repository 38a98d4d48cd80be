// Temporary files the desk leaves when it ends in the middle of writing: the library's part files
// beside the task tables of a download or an upload ("<X>.part<pid>-<n>" for X one of the files the
// library replaces there: downa.dbf, downa.dbi, A.DBC, A.DBI) and the part file of a report
// (".<report>.part<pid>-<n>").  A part file is renamed onto its target only once it is complete, so
// one whose process no longer runs is an unfinished write and never the only copy of anything.  Each
// name carries the process that made it, so a later run can tell the leftovers of a desk that no
// longer runs from the files of one that still writes them.
#pragma once

#include <QString>
#include <optional>

namespace desk {

// The process id in the name of one of the desk's temporary files; nullopt for any other name.
std::optional<long long> TemporaryFileOwner(const QString& file_name);

// The temporary name a report to target_file_name is written under before it is renamed into place.
QString ReportTemporaryName(const QString& target_file_name);

// Removes from folder the desk's temporary files (above) whose process no longer runs: only regular
// files of the operator's own.  Every other file stays exactly as it is, the files an earlier release
// of the library held aside among them (the earlier table as "downa.dbf.part<pid>-<n>.previous", a
// side file as "downa.dbi.previous"): which of those holds the table the operator wants only the
// operator can tell.  Returns the number of files removed.
int RemoveStaleTemporaries(const QString& folder);

}  // namespace desk
