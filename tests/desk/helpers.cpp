/*
 * Implements the desk test helpers. FakeHandheld and ScriptedUi record every call, run the test's
 * hook, then answer from queues the test filled, falling back to a fixed answer once a queue is
 * empty. The process helpers start an X server, a window manager and python scripts, bounding each
 * wait and ending the programs they started. DataFolder opens a fresh, uniquely named SQLite
 * connection for each operation through WithDb. The writers build workbooks with libxlsxwriter or
 * a python script, and the dBase helpers read and write task tables through the project's dBase
 * module.
 */
#include "helpers.h"

#include <gtest/gtest.h>
#include <xlsxwriter.h>

#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QProcess>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <atomic>
#include <chrono>
#include <cstring>
#include <stdexcept>
#include <thread>

#include "linklib/tables/dbf.h"
#include "task_table.h"

namespace desktest {

// The call is recorded and on_number runs before the throw, so both happen even when
// throw_on_number is set. A result other than 0 leaves out untouched. On 0, all 16 bytes are
// zeroed and at most 15 copied, so out is always terminated: "12345678" gives 8 characters then 8
// zeros. out must hold at least 16 bytes.
int32_t FakeHandheld::thrdGetHcNum(int32_t port, int32_t rate, char* out) {
    calls.push_back({"number", port, rate, {}, {}, 0, 0});
    if (on_number) on_number();
    if (throw_on_number) throw std::runtime_error("the link library failed");
    int32_t result = 1;
    if (!number_results.empty()) {
        result = number_results.front();
        number_results.pop_front();
    }
    if (result == 0) {
        std::memset(out, 0, 16);
        std::memcpy(out, number.data(), std::min<size_t>(number.size(), 15));
    }
    return result;
}

// hc and pc go into the call's a and b, and reserved and overwrite into x and y. As with the
// number, the hook runs before a possible throw.
int32_t FakeHandheld::SendFileToHc(int32_t port, int32_t rate, const char* hc, const char* pc,
                                   int32_t reserved, int32_t overwrite) {
    calls.push_back({"send", port, rate, hc, pc, reserved, overwrite});
    if (on_send) on_send();
    if (throw_on_send) throw std::runtime_error("the link library failed");
    return send_result;
}

int32_t FakeHandheld::GetHcFile(int32_t port, int32_t rate, const char* hc, const char* pc,
                                int32_t overwrite) {
    // Here x holds overwrite and y is 0, so a test reading Call::x sees overwrite for "get" but
    // reserved for "send".
    calls.push_back({"get", port, rate, hc, pc, overwrite, 0});
    if (on_get) on_get();
    if (throw_on_get) throw std::runtime_error("the link library failed");
    return get_result;
}

// Every stop is counted and only the last how is kept; stopped() turns true from the first stop
// on.
int32_t FakeHandheld::thrdStop(int32_t how) {
    stop_how = how;
    ++stops;
    return 0;
}

int FakeHandheld::count(const std::string& what) const {
    int n = 0;
    // The comparison adds 1 for each call of that kind.
    for (const Call& c : calls) n += c.what == what;
    return n;
}

void ScriptedUi::information(const QString& text) {
    // on_message runs after the message is recorded, so a hook sees it as last().
    messages.push_back({"information", text, QStringLiteral("Information"), desk::BoxIcon::Information});
    if (on_message) on_message();
}
void ScriptedUi::plain(const QString& text) {
    messages.push_back(
        {"plain", text, desk::ApplicationTitle(QStringLiteral("KELVANORMProgram")), desk::BoxIcon::None});
    if (on_message) on_message();
}
void ScriptedUi::box(const QString& text, const QString& caption, desk::BoxIcon icon) {
    messages.push_back({"box", text, caption, icon});
    if (on_message) on_message();
}
void ScriptedUi::errorReport(const QString& text) {
    messages.push_back({"error", text, {}, desk::BoxIcon::Error});
    if (on_message) on_message();
}
bool ScriptedUi::confirm(const QString& text) {
    messages.push_back({"confirm", text, QStringLiteral("Confirm"), desk::BoxIcon::None});
    if (on_message) on_message();
    // The question is recorded even when no answer is queued; an empty queue answers false.
    if (confirm_answers.empty()) return false;
    const bool answer = confirm_answers.front();
    confirm_answers.pop_front();
    return answer;
}
bool ScriptedUi::askYesNo(const QString& text) {
    messages.push_back(
        {"ask", text, desk::ApplicationTitle(QStringLiteral("KELVANORMProgram")), desk::BoxIcon::None});
    if (on_message) on_message();
    // As with confirm, an empty queue answers No.
    if (ask_answers.empty()) return false;
    const bool answer = ask_answers.front();
    ask_answers.pop_front();
    return answer;
}

// Filter and folder are recorded even without an answer. Both an empty queue and a queued nullopt
// return nullopt, as a cancelled dialog would.
std::optional<QString> ScriptedUi::openFile(const QString& filter, const QString& initial_dir) {
    open_filters << filter;
    open_dirs << initial_dir;
    if (open_answers.empty()) return std::nullopt;
    auto a = open_answers.front();
    open_answers.pop_front();
    return a;
}
std::optional<desk::SaveChoice> ScriptedUi::saveFile(const QString& title, const QString& filter) {
    save_titles << title;
    save_filters << filter;
    if (save_answers.empty()) return std::nullopt;
    auto a = save_answers.front();
    save_answers.pop_front();
    return a;
}

// The condition is asked before the deadline is checked, so one that already holds returns true
// even with a zero limit, and it is asked once more after the last pause.
bool WaitUntil(const std::function<bool()>& condition, std::chrono::milliseconds limit,
               std::chrono::milliseconds pause) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(pause);
    }
    return true;
}

QString ReadUntil(QProcess& process, QProcess::ProcessChannel channel, const QString& marker, int limit_ms) {
    QString out;
    QElapsedTimer waited;
    waited.start();
    // Reading stops at the first chunk holding the marker; anything after the marker in that chunk
    // stays in the result.
    while (!out.contains(marker) && waited.elapsed() < limit_ms && process.state() == QProcess::Running) {
        // Each wait lasts at most half a second, so the limit and the process state are checked at
        // least that often.
        process.waitForReadyRead(500);
        out += QString::fromLocal8Bit(channel == QProcess::StandardError ? process.readAllStandardError()
                                                                         : process.readAllStandardOutput());
    }
    return out;
}

bool XServer::start(const QString& program, QSize screen) {
    // The server names its display on standard output once it takes clients.
    server_.start(program, {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-nolisten"),
                            QStringLiteral("tcp"), QStringLiteral("-screen"), QStringLiteral("0"),
                            QStringLiteral("%1x%2x24").arg(screen.width()).arg(screen.height())});
    if (!server_.waitForStarted(10000)) return false;
    // With -displayfd 1 the server writes its display number and a newline to descriptor 1, here
    // its standard output.
    const QString said = ReadUntil(server_, QProcess::StandardOutput, QStringLiteral("\n"), 10000);
    bool number = false;
    said.trimmed().toInt(&number);
    // Both a newline and a whole number are required, so a partial line or other text counts as no
    // display; "5\n" becomes ":5".
    if (!said.contains(QLatin1Char('\n')) || !number) return false;
    display_ = QStringLiteral(":") + said.trimmed();
    return true;
}

namespace {

// Ends a program the test started: asked first, then made to.
void EndProgram(QProcess& program) {
    // terminate asks the program to end; only after 5 s without an exit is it killed, and that
    // wait has Qt's default bound.
    if (program.state() == QProcess::NotRunning) return;
    program.terminate();
    if (!program.waitForFinished(5000)) {
        program.kill();
        program.waitForFinished();
    }
}

}  // namespace

XServer::~XServer() {
    EndProgram(server_);
}

bool WindowManager::start(const QString& program, const QString& display) {
    // An unusable temporary folder means the manager has nowhere for its settings, so it is not
    // started.
    if (!home_.isValid()) return false;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DISPLAY"), display);
    // The system's settings, not the user's, and the log in the test's own folder.
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), home_.filePath(QStringLiteral("config")));
    env.insert(QStringLiteral("XDG_CACHE_HOME"), home_.filePath(QStringLiteral("cache")));
    manager_.setProcessEnvironment(env);
    // The manager's output is discarded so that it cannot fill a pipe nobody reads.
    manager_.setStandardOutputFile(QProcess::nullDevice());
    manager_.setStandardErrorFile(QProcess::nullDevice());
    manager_.start(program, {QStringLiteral("--sm-disable")});
    if (!manager_.waitForStarted(10000)) return false;
    try {
        // The script gets the same environment, so it asks the same display; any failure of the
        // script, including a non-zero exit, reports the manager as not running. A manager started
        // here is still ended by the destructor.
        RunPython(QStringLiteral("x_window.py"), {QStringLiteral("wait-wm"), QStringLiteral("10")}, {}, env);
    } catch (const std::exception&) {
        return false;
    }
    return true;
}

WindowManager::~WindowManager() {
    EndProgram(manager_);
}

QString TemplatePath() {
    return QStringLiteral(DESK_TEMPLATE_PATH);
}

QByteArray FileBytes(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

namespace {

QString SourceFile(const QString& relative) {
    return QDir(QStringLiteral(TARVIX_SOURCE_DIR)).filePath(relative);
}

// Gives each WithDb call its own connection name (test0, test1, ...), so calls from different
// threads or nested calls never share a Qt connection.
std::atomic<int> g_connections{0};

// Runs fn with a connection to the folder's db.mdb of its own.
template <typename F>
auto WithDb(const QString& path, F&& fn) {
    const QString name = QStringLiteral("test%1").arg(g_connections.fetch_add(1));
    // Declared before db, so db is destroyed first and the connection is removed only after no
    // handle to it remains. This also holds when fn throws.
    struct Remove {
        QString name;
        ~Remove() { QSqlDatabase::removeDatabase(name); }
    } remove{name};
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
    db.setDatabaseName(path);
    if (!db.open()) throw std::runtime_error("cannot open " + path.toStdString());
    // An exception from fn passes through, skipping close; the destructors above still release the
    // connection.
    auto result = fn(db);
    db.close();
    return result;
}

}  // namespace

DataFolder::DataFolder(bool with_db, bool with_template) {
    // Every later file() would point into a folder that does not exist, so construction fails here
    // instead.
    if (!dir_.isValid()) throw std::runtime_error("no temporary folder");
    if (with_db) {
        QFile schema(SourceFile(QStringLiteral("scripts/meter_schema.sql")));
        if (!schema.open(QIODevice::ReadOnly)) throw std::runtime_error("no schema");
        const QString sql = QString::fromUtf8(schema.readAll());
        // The whole schema script is given to one exec call, and a failure throws with the
        // driver's text.
        WithDb(file(QStringLiteral("db.mdb")), [&](QSqlDatabase& db) {
            QSqlQuery q(db);
            if (!q.exec(sql)) throw std::runtime_error(q.lastError().text().toStdString());
            return 0;
        });
    }
    // The copy fails if the template is missing, and it is reported rather than left for a later
    // test step to find.
    if (with_template && !QFile::copy(TemplatePath(), file(QStringLiteral("B.DBF"))))
        throw std::runtime_error("cannot copy the template");
}

QString DataFolder::file(const QString& name) const {
    return QDir(dir_.path()).filePath(name);
}

void DataFolder::exec(const QString& sql) const {
    WithDb(file(QStringLiteral("db.mdb")), [&](QSqlDatabase& db) {
        QSqlQuery q(db);
        if (!q.exec(sql)) throw std::runtime_error(q.lastError().text().toStdString());
        return 0;
    });
}

std::vector<QVariantList> DataFolder::meterRows() const {
    return WithDb(file(QStringLiteral("db.mdb")), [](QSqlDatabase& db) {
        std::vector<QVariantList> rows;
        QSqlQuery q(db);
        // Ordering by NID then rowid keeps rows with equal NID in insertion order, so two reads of
        // unchanged data compare equal.
        if (!q.exec(QStringLiteral("SELECT * FROM Meter ORDER BY NID, rowid")))
            throw std::runtime_error(q.lastError().text().toStdString());
        while (q.next()) {
            QVariantList row;
            for (int i = 0; i < q.record().count(); ++i) row << q.value(i);
            rows.push_back(row);
        }
        return rows;
    });
}

Desk::Desk(bool with_db, bool with_template) : data(with_db, with_template) {
    // hc and ui are declared before form, so they exist when the window takes them. The data
    // folder serves as both folders the window is given.
    form = std::make_unique<desk::TForm1>(hc, ui, data.path(), data.path());
    // The tables' code page must not follow the locale of the machine the tests run on.
    form->setOperatorLanguage(QStringLiteral("es_AR"));
    form->setXlsReader(XlsReaderOfBuild());
    form->show();
}

Desk::~Desk() {
    // Ends the window before any member, while the handheld, dialogs and folder it refers to are
    // still alive.
    form.reset();
}

desk::XlsReader XlsReaderOfBuild() {
    desk::XlsReader reader;
    reader.program = DESK_XLS_READER;
    return reader;
}

void Desk::import(const QString& workbook) {
    // The queued path is what the window's openFile receives when the menu command asks for a
    // workbook.
    ui.open_answers.push_back(workbook);
    form->Meterdatamaintenance1Click();
}

void WriteXlsx(const QString& path, const Rows& rows) {
    const QByteArray name = QFile::encodeName(path);
    lxw_workbook* wb = workbook_new(name.constData());
    // gtest's ASSERT macros return from this void function on failure, so nothing is written with
    // a null workbook.
    ASSERT_NE(wb, nullptr);
    lxw_worksheet* ws = workbook_add_worksheet(wb, "Meters");
    lxw_format* date = workbook_add_format(wb);
    format_set_num_format(date, "yyyy-mm-dd");
    for (size_t r = 0; r < rows.size(); ++r) {
        for (size_t c = 0; c < rows[r].size(); ++c) {
            const QVariant& v = rows[r][c];
            const auto row = static_cast<lxw_row_t>(r);
            const auto col = static_cast<lxw_col_t>(c);
            // A null cell is skipped, which leaves the sheet's cell empty rather than written.
            if (v.isNull()) continue;
            switch (v.typeId()) {
                case QMetaType::Bool:
                    worksheet_write_boolean(ws, row, col, v.toBool(), nullptr);
                    break;
                // All numeric types become doubles, as workbooks store numbers.
                case QMetaType::Int:
                case QMetaType::LongLong:
                case QMetaType::Double:
                    worksheet_write_number(ws, row, col, v.toDouble(), nullptr);
                    break;
                // A QDate is written at midnight with the yyyy-mm-dd format. A QDateTime falls to
                // the default case and is written as text.
                case QMetaType::QDate: {
                    const QDate d = v.toDate();
                    lxw_datetime dt = {d.year(), d.month(), d.day(), 0, 0, 0};
                    worksheet_write_datetime(ws, row, col, &dt, date);
                    break;
                }
                default:
                    worksheet_write_string(ws, row, col, v.toString().toUtf8().constData(), nullptr);
                    break;
            }
        }
    }
    // Closing is what writes the file, so its result is the one that shows whether the workbook
    // exists.
    ASSERT_EQ(workbook_close(wb), LXW_NO_ERROR);
}

bool PythonHasXlib() {
    QProcess p;
    p.start(QStringLiteral("/usr/bin/python3"), {QStringLiteral("-c"), QStringLiteral("import Xlib")});
    // A python that hangs for 10 s is killed and counted as lacking the library.
    if (!p.waitForFinished(10000)) {
        p.kill();
        p.waitForFinished();
        return false;
    }
    return p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

QByteArray RunPython(const QString& script, const QStringList& args, const QByteArray& input,
                     const QProcessEnvironment& env) {
    QProcess p;
    p.setProcessEnvironment(env);
    p.start(QStringLiteral("/usr/bin/python3"),
            QStringList{SourceFile(QStringLiteral("tests/desk/") + script)} + args);
    if (!p.waitForStarted(10000)) throw std::runtime_error("/usr/bin/python3 does not start");
    // Closing the write channel lets a script that reads its standard input to the end finish,
    // even when input is empty.
    p.write(input);
    p.closeWriteChannel();
    if (!p.waitForFinished(120000)) throw std::runtime_error("python did not finish");
    // A crash or a non-zero exit throws with the script's standard error, so the test failure
    // shows python's own message.
    if (p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0)
        throw std::runtime_error(("python " + script + " failed: ").toStdString() +
                                 p.readAllStandardError().toStdString());
    return p.readAllStandardOutput();
}

void WriteXls(const QString& path, const Rows& rows) {
    QJsonArray json_rows;
    for (const auto& row : rows) {
        QJsonArray cells;
        for (const QVariant& v : row) {
            // Each cell becomes a JSON value: null, a boolean, a double, text, or an object
            // {"date": ISO text} for a QDate. The rows go to make_xls.py on its standard input as
            // {"rows": [...]}.
            if (v.isNull())
                cells.append(QJsonValue::Null);
            else if (v.typeId() == QMetaType::Bool)
                cells.append(v.toBool());
            else if (v.typeId() == QMetaType::Int || v.typeId() == QMetaType::LongLong ||
                     v.typeId() == QMetaType::Double)
                cells.append(v.toDouble());
            else if (v.typeId() == QMetaType::QDate)
                cells.append(QJsonObject{{QStringLiteral("date"), v.toDate().toString(Qt::ISODate)}});
            else
                cells.append(v.toString());
        }
        json_rows.append(cells);
    }
    RunPython(QStringLiteral("make_xls.py"), {path},
              QJsonDocument(QJsonObject{{QStringLiteral("rows"), json_rows}}).toJson(QJsonDocument::Compact));
}

std::vector<std::map<std::string, std::string>> ReadTable(const QString& path) {
    tarvix::dbf::Reader reader;
    auto s = reader.Open(QFile::encodeName(path).toStdString());
    if (!s) throw std::runtime_error(s.message);
    std::vector<std::map<std::string, std::string>> out;
    while (reader.Next()) {
        std::map<std::string, std::string> record;
        // Each record becomes a map from field name to text; if two fields share a name, the later
        // one overwrites the earlier.
        for (size_t i = 0; i < reader.fields().size(); ++i) record[reader.fields()[i].name] = reader.Text(i);
        out.push_back(record);
    }
    // Next returning false can mean an error as well as the end, so the status is checked after
    // the loop and a read that failed part way throws instead of returning a partial list.
    if (!reader.status()) throw std::runtime_error(reader.status().message);
    return out;
}

void WriteTaskTable(const QString& path, const std::vector<std::map<std::string, std::string>>& records,
                    const QString& template_path) {
    tarvix::dbf::Writer writer;
    auto s = writer.CreateFrom(
        QFile::encodeName(template_path.isEmpty() ? TemplatePath() : template_path).toStdString(),
        QFile::encodeName(path).toStdString());
    if (!s) throw std::runtime_error(s.message);
    for (const auto& record : records) {
        writer.BeginRecord();
        // Fields are set in the map's key order; the first one the writer refuses, such as an
        // unknown field, throws and leaves the table unclosed.
        for (const auto& [field, text] : record) {
            s = writer.Set(field, text);
            if (!s) throw std::runtime_error(s.message);
        }
        s = writer.Post();
        if (!s) throw std::runtime_error(s.message);
    }
    // Close's status is checked too, since a failure there means the file may not be complete.
    s = writer.Close();
    if (!s) throw std::runtime_error(s.message);
}

}  // namespace desktest
