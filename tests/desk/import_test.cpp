// "Import data from excel": workbooks the tests write, db.mdb checked afterwards.
#include <gtest/gtest.h>

#include <QDate>
#include <QDir>
#include <QFile>
#include <QHeaderView>
#include <QJsonArray>
#include <QJsonObject>
#include <QProgressBar>
#include <QSqlRecord>
#include <QTableView>
#include <QTemporaryDir>
#include <QTimer>
#include <cmath>
#include <map>
#include <string>
#include <tuple>

#include "helpers.h"
#include "meter_db.h"
#include "xlsx_maker.h"

using desk::CellValue;
using desk::FieldType;
using desktest::Desk;
using desktest::Rows;

namespace {

const QString kImported = QStringLiteral("Data has been imported\uFF01");

Rows Heading() {
    return {{QStringLiteral("NID"), QStringLiteral("Cliente"), QStringLiteral("Direccion"),
             QStringLiteral("Medidor"), QStringLiteral("Ruta"), QStringLiteral("Tipo"), QStringLiteral("G"),
             QStringLiteral("H"), QStringLiteral("I"), QStringLiteral("J"), QStringLiteral("K"),
             QStringLiteral("L"), QStringLiteral("M"), QStringLiteral("Reset")}};
}

std::vector<QVariant> MeterRow(int nid, const QVariant& meterid,
                               const QVariant& reset = QStringLiteral("R")) {
    return {nid,
            QStringLiteral("C%1").arg(nid),
            QStringLiteral("Calle %1").arg(nid),
            meterid,
            QStringLiteral("7"),
            QStringLiteral("T"),
            QStringLiteral("junk"),
            QStringLiteral("junk"),
            1,
            2,
            3,
            4,
            QStringLiteral("junk"),
            reset};
}

class ImportBoth : public ::testing::TestWithParam<const char*> {
  protected:
    QTemporaryDir books;
    QString write(const Rows& rows, const QString& base = QStringLiteral("meters")) {
        const QString path = books.filePath(base + QLatin1Char('.') + GetParam());
        if (QString::fromLatin1(GetParam()) == QLatin1String("xlsx"))
            desktest::WriteXlsx(path, rows);
        else
            desktest::WriteXls(path, rows);
        return path;
    }
};

TEST_P(ImportBoth, ThreeRowsFillMeterAndTheGrid) {
    Desk d;
    Rows rows = Heading();
    rows.push_back(MeterRow(3, QStringLiteral("123")));
    rows.push_back(MeterRow(1, 12345.0));
    rows.push_back(MeterRow(2, QStringLiteral("ABCDEFGHIJKL")));
    const QString book = write(rows);
    d.import(book);

    ASSERT_EQ(d.ui.last(), kImported);
    EXPECT_EQ(d.ui.lastKind(), "plain");
    EXPECT_EQ(d.ui.messages.back().caption, QStringLiteral("Kelvanormprogram"));
    EXPECT_EQ(d.form->windowTitle(), QDir::toNativeSeparators(book));
    EXPECT_EQ(d.form->pageOnView(), 0);
    EXPECT_FALSE(d.form->ProgressBar3->isVisible());

    const auto meter = d.data.meterRows();
    ASSERT_EQ(meter.size(), 3u);
    EXPECT_EQ(meter[0][0].toInt(), 1);
    EXPECT_EQ(meter[0][1].toString(), QStringLiteral("C1"));
    EXPECT_EQ(meter[0][2].toString(), QStringLiteral("Calle 1"));
    EXPECT_EQ(meter[0][3].toString(), QStringLiteral("000000012345"));  // a whole number as "12345", padded
    EXPECT_EQ(meter[0][4].toString(), QStringLiteral("7"));
    EXPECT_EQ(meter[0][5].toString(), QStringLiteral("T"));
    for (int p = 6; p <= 13; ++p)
        EXPECT_EQ(meter[0][p].toDouble(), 0.0) << "position " << p << " takes its default";
    EXPECT_EQ(meter[0][14].toString(), QStringLiteral("R"));
    EXPECT_EQ(meter[1][3].toString(), QStringLiteral("ABCDEFGHIJKL"));
    EXPECT_EQ(meter[2][3].toString(), QStringLiteral("000000000123"));

    // The grid: sorted by NID, its columns in their order with their titles and widths.
    desk::MeterGridModel* model = d.form->meterModel();
    ASSERT_EQ(model->rowCount(), 3);
    EXPECT_EQ(model->record(0).value(QStringLiteral("NID")).toInt(), 1);
    EXPECT_EQ(model->record(2).value(QStringLiteral("NID")).toInt(), 3);
    QHeaderView* header = d.form->DBGrid2->horizontalHeader();
    const char* titles[] = {"Order number", "Nro de Cliente", "Direccion", "Serie de Medidor",
                            "Ruta",         "RESET",          "Tipos de"};
    const int widths[] = {75, 100, 200, 100, 50, 100, header->defaultSectionSize()};
    for (int visual = 0; visual < 7; ++visual) {
        const int logical = header->logicalIndex(visual);
        EXPECT_EQ(model->headerData(logical, Qt::Horizontal).toString(), QString::fromLatin1(titles[visual]));
        EXPECT_EQ(d.form->DBGrid2->columnWidth(logical), widths[visual]) << titles[visual];
    }
}

TEST_P(ImportBoth, HeadingOnlyEmptiesMeter) {
    Desk d;
    d.data.exec(QStringLiteral("INSERT INTO Meter (NID, meterid) VALUES (9, 'x')"));
    d.import(write(Heading()));
    EXPECT_EQ(d.ui.last(), kImported);
    EXPECT_TRUE(d.data.meterRows().empty());
    EXPECT_EQ(d.form->meterModel()->rowCount(), 0);
    EXPECT_TRUE(d.form->gridQueryOpen());
}

TEST_P(ImportBoth, EmptySheetLeavesMeterAlone) {
    Desk d;
    d.data.exec(QStringLiteral("INSERT INTO Meter (NID, meterid) VALUES (9, 'x')"));
    d.import(write({}));
    EXPECT_EQ(d.ui.last(), QStringLiteral("The excel file has no data! Please confirm"));
    EXPECT_EQ(d.ui.lastKind(), "plain");
    EXPECT_EQ(d.data.meterRows().size(), 1u);
}

TEST_P(ImportBoth, MeterIdPadding) {
    Desk d;
    Rows rows = Heading();
    const std::pair<QVariant, QVariant> cases[] = {
        {QStringLiteral("123"), QStringLiteral("000000000123")},
        {QStringLiteral("123456789012"), QStringLiteral("123456789012")},
        {QStringLiteral("12345678901234"), QStringLiteral("345678901234")},
        {QVariant(), QVariant()},
        {42.0, QStringLiteral("000000000042")},
        {QStringLiteral("A-7"), QStringLiteral("000000000A-7")},
    };
    int nid = 1;
    for (const auto& c : cases) rows.push_back(MeterRow(nid++, c.first));
    d.import(write(rows));
    ASSERT_EQ(d.ui.last(), kImported);
    const auto meter = d.data.meterRows();
    ASSERT_EQ(meter.size(), std::size(cases));
    for (size_t i = 0; i < std::size(cases); ++i) {
        EXPECT_EQ(meter[i][3].isNull(), cases[i].second.isNull()) << i;
        EXPECT_EQ(meter[i][3].toString(), cases[i].second.toString()) << i;
    }
}

// A boolean cell reaches Meter the same way from either format: "True"/"False" in a text field, -1/0 in
// a whole-number field.
TEST_P(ImportBoth, BooleanCellsAgreeAcrossFormats) {
    Desk d;
    Rows rows = Heading();
    rows.push_back(MeterRow(1, true, false));
    rows.push_back(MeterRow(2, false, true));
    rows.back()[0] = true;  // NID
    d.import(write(rows));
    ASSERT_EQ(d.ui.last(), kImported);
    const auto meter = d.data.meterRows();
    ASSERT_EQ(meter.size(), 2u);
    EXPECT_EQ(meter[0][0].toInt(), -1);  // the row whose NID was true sorts first
    EXPECT_EQ(meter[0][3].toString(), QStringLiteral("0000000False"));  // padded like any serial
    EXPECT_EQ(meter[0][14].toString(), QStringLiteral("True"));
    EXPECT_EQ(meter[1][0].toInt(), 1);
    EXPECT_EQ(meter[1][3].toString(), QStringLiteral("00000000True"));
    EXPECT_EQ(meter[1][14].toString(), QStringLiteral("False"));
}

TEST_P(ImportBoth, ACellItsFieldCannotTakeLeavesMeterUnchanged) {
    Desk d;
    d.data.exec(QStringLiteral("INSERT INTO Meter (NID, meterid) VALUES (9, 'kept')"));
    Rows rows = Heading();
    rows.push_back(MeterRow(1, QStringLiteral("1")));
    rows.push_back(MeterRow(2, QStringLiteral("2")));
    rows.back()[0] = QStringLiteral("two");  // NID is a whole number
    d.import(write(rows));
    ASSERT_EQ(d.ui.lastKind(), "error");
    EXPECT_TRUE(d.ui.last().contains(QStringLiteral("Row 3"))) << d.ui.last().toStdString();
    EXPECT_TRUE(d.ui.last().contains(QStringLiteral("NID"))) << d.ui.last().toStdString();
    const auto meter = d.data.meterRows();
    ASSERT_EQ(meter.size(), 1u);
    EXPECT_EQ(meter[0][3].toString(), QStringLiteral("kept"));
    EXPECT_FALSE(d.form->ProgressBar3->isVisible());
    for (const auto& m : d.ui.messages) EXPECT_NE(m.text, kImported);
}

// Each case is named after its file extension.
INSTANTIATE_TEST_SUITE_P(Workbooks, ImportBoth, ::testing::Values("xlsx", "xls"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                             return std::string(info.param);
                         });

// Real workbooks with formulas, 16-digit serials, booleans and dates, through the command: what each
// leaves in Meter, cell by cell.  Both formats of one source give the same, except where the files
// themselves hold something else (marked).  An .xls formula arrives with the value saved with it, as
// an .xlsx formula does.
TEST(Import, RealWorkbooksAsMeterHoldsThem) {
    const QString books = QStringLiteral(TARVIX_SOURCE_DIR "/tests/desk/workbooks/");
    QTemporaryDir made;
    // Formulas as Excel saves them: a text value in a STRING record, a long one continued in CONTINUE
    // records (a character pair cut between two of them), an empty text, a boolean, an error, a date.
    const QString saved = made.filePath(QStringLiteral("saved-formulas.xls"));
    const QString long_text = QString(4109, QChar(0x0100)) + QStringLiteral("\U0001F600end");
    {
        QJsonArray row2{2,
                        QJsonObject{{"formula", "A2*1000"}, {"value", 2000}},
                        QJsonObject{{"formula", "\"Calle \"&A2"}, {"value", "Calle 2"}},
                        QJsonObject{{"formula", "1234567890123456"}, {"value", 1234567890123456.0}},
                        QJsonObject{{"formula", "A2>1"}, {"value", true}},
                        QJsonObject{{"formula", "1/0"}, {"value", QJsonObject{{"error", "#DIV/0!"}}}}};
        for (int i = 0; i < 7; ++i) row2.append(QJsonValue::Null);
        row2.append(QJsonObject{{"formula", "45838"}, {"value", 45838}, {"date", true}});
        const QJsonArray row3{3, QJsonObject{{"formula", "\"\""}, {"value", ""}},
                              QJsonObject{{"formula", "REPT(\"x\",2)"}, {"value", long_text}}};
        desktest::RunPython(QStringLiteral("make_xls.py"), {saved},
                            QJsonDocument(QJsonObject{{"rows", QJsonArray{QJsonArray{"NID"}, row2, row3}}})
                                .toJson(QJsonDocument::Compact));
    }
    // The 16-digit serial as a number cell of both formats written by the test's own writers.
    const Rows serial = {{QStringLiteral("NID")}, {5, {}, {}, 1234567890123456.0}};
    const QString serial_xls = made.filePath(QStringLiteral("serial.xls"));
    const QString serial_xlsx = made.filePath(QStringLiteral("serial.xlsx"));
    desktest::WriteXls(serial_xls, serial);
    desktest::WriteXlsx(serial_xlsx, serial);

    struct Expect {
        QString book;
        int nid;
        const char* field;
        QVariant value;  // a null QVariant: NULL in Meter
    };
    std::vector<Expect> cases = {
        // LibreOffice's .xls keeps 0 as C3's value (a text formula), its .xlsx the text.
        {"formulas.xls", 2, "address", QStringLiteral("0")},
        {"formulas.xlsx", 2, "address", QStringLiteral("Calle 2 Norte")},
        // LibreOffice writes a number into an .xlsx with 15 digits (4503599627370500), into an .xls whole.
        {"formulas.xls", 3, "meterid", QStringLiteral("599627370497")},
        {"formulas.xlsx", 3, "meterid", QStringLiteral("599627370500")},
        {"lo-meters.xls", 1, "meterid", QStringLiteral("567890123456")},
        {"lo-meters.xlsx", 1, "meterid", QStringLiteral("567890123460")},
        {"lo-meters.xls", 4, "meterid", QStringLiteral("567890123456")},  // =1234567890123456
        {"lo-meters.xlsx", 4, "meterid", QStringLiteral("567890123460")},
        {serial_xls, 5, "meterid", QStringLiteral("567890123456")},
        {serial_xlsx, 5, "meterid", QStringLiteral("567890123456")},
        {saved, 2, "clientid", QStringLiteral("2000")},
        {saved, 2, "address", QStringLiteral("Calle 2")},
        {saved, 2, "meterid", QStringLiteral("567890123456")},
        {saved, 2, "ROTER", QStringLiteral("True")},
        {saved, 2, "lx", QStringLiteral("#DIV/0!")},
        {saved, 2, "RESET", QStringLiteral("2025-06-30")},
        {saved, 3, "clientid", QVariant()},  // a formula whose value is an empty text: no value
        {saved, 3, "address", long_text},
    };
    // What both formats of a source give alike.
    const std::vector<std::tuple<int, const char*, QVariant>> formulas = {
        {1, "clientid", QStringLiteral("C-001")},
        {1, "meterid", QStringLiteral("000000004711")},
        {1, "RESET", QStringLiteral("0")},
        {2, "clientid", QStringLiteral("1403")},         // =A3*700+3
        {2, "meterid", QStringLiteral("21098765e+15")},  // 9876543210987654, above 2^53
        {2, "ROTER", QStringLiteral("False")},           // a boolean formula
        {2, "lx", QStringLiteral("0.125")},              // =1/8
        {2, "RESET", QStringLiteral("2025-06-30")},      // a date formula
        {3, "lx", QStringLiteral("#DIV/0!")},            // =2/0
    };
    const std::vector<std::tuple<int, const char*, QVariant>> lo_meters = {
        {1, "clientid", QStringLiteral("1000")},              // =A2*1000
        {1, "address", QStringLiteral("Calle 1 Norte")},      // a text formula
        {1, "ROTER", QStringLiteral("False")},                // =A2>1
        {1, "lx", QStringLiteral("#DIV/0!")},                 // =1/0
        {1, "RESET", QStringLiteral("2025-06-30")},           // =DATE(2025,6,30)
        {2, "meterid", QStringLiteral("000000004711")},       // a text of digits
        {2, "ROTER", QStringLiteral("True")},                 // a boolean constant
        {2, "lx", QStringLiteral("0.5")},                     // =A3/4
        {2, "RESET", QStringLiteral("2024-03-05")},           // a date constant
        {3, "clientid", QStringLiteral("3000")},              // =A4*1000
        {3, "lx", QStringLiteral("#N/A")},                    // =NA()
        {3, "RESET", QStringLiteral("True")},                 // =A4>2
        {4, "clientid", QStringLiteral("7.25")},              //
        {4, "ROTER", QStringLiteral("True")},                 // =TRUE()
        {4, "RESET", QStringLiteral("2024-03-05 08:30:00")},  // a date and time constant
    };
    for (const char* book : {"formulas.xls", "formulas.xlsx"})
        for (const auto& [nid, field, value] : formulas) cases.push_back({book, nid, field, value});
    for (const char* book : {"lo-meters.xls", "lo-meters.xlsx"})
        for (const auto& [nid, field, value] : lo_meters) cases.push_back({book, nid, field, value});

    const std::map<std::string, int> position = {
        {"NID", 0}, {"clientid", 1}, {"address", 2}, {"meterid", 3}, {"ROTER", 4}, {"lx", 5}, {"RESET", 14}};
    std::map<QString, std::map<int, QVariantList>> meter;  // workbook -> NID -> its row of Meter
    for (const Expect& e : cases) {
        const QString path = QFileInfo(e.book).isAbsolute() ? e.book : books + e.book;
        if (!meter.count(path)) {
            Desk d;
            d.import(path);
            EXPECT_EQ(d.ui.last(), kImported) << path.toStdString();
            for (const QVariantList& row : d.data.meterRows()) meter[path][row[0].toInt()] = row;
        }
        SCOPED_TRACE(QFileInfo(path).fileName().toStdString() + ", NID " + std::to_string(e.nid) + ", " +
                     e.field);
        ASSERT_TRUE(meter[path].count(e.nid));
        const QVariant got = meter[path][e.nid][position.at(e.field)];
        EXPECT_EQ(got.isNull(), e.value.isNull()) << got.toString().toStdString();
        EXPECT_EQ(got.toString(), e.value.toString());
    }
}

// The texts of lo-texts' rows 3 to 42, as tests/desk/workbooks/make_lo_fidelity.py writes them:
// Chinese, Japanese and Korean texts of a few hundred characters, every fourth in runs of its own.
QString FidelityText(int i) {
    QString head = i % 3 == 0   ? QStringLiteral("第%1号表 ").arg(i + 1)
                   : i % 3 == 1 ? QStringLiteral("メーター%1 ").arg(i + 1)
                                : QStringLiteral("계량기 %1 ").arg(i + 1);
    for (int k = 0; k < 150 + 7 * i; ++k) head += QChar(0x4E00 + (i * 37 + k * 11) % 0x5000);
    return head;
}

// One sheet saved by LibreOffice Calc as .xls and as .xlsx fills Meter alike, as LibreOffice shows
// the cells: dates before 1900 (which it saves as negative serials), around 1900-03-01, after 2100 and
// up to 9999-12-31; a date and time under a date-only or a time-only format keeps both; a time of day
// in either date system is a time; long texts (one in a kept column, one on another sheet), an empty
// text, rich text, and texts of other scripts whose characters and runs are cut between the .xls's
// records.
TEST(Import, LibreOfficeBooksFillMeterAlikeFromBothForms) {
    const QString books = QStringLiteral(TARVIX_SOURCE_DIR "/tests/desk/workbooks/");
    QString long_kept;
    for (int k = 1; long_kept.size() < 20000; ++k)
        long_kept += QStringLiteral("Medidor %1; ").arg(k, 5, 10, QLatin1Char('0'));
    long_kept.truncate(20000);
    using Row = std::map<std::string, QVariant>;  // field -> value; a null QVariant: NULL in Meter
    const QVariant null;
    std::map<QString, std::map<int, Row>> expected = {
        {"lo-dates",
         {{1,
           {{"clientid", "1850-06-15"},
            {"address", "1899-12-31"},
            {"meterid", "0000000000M1"},
            {"ROTER", "1600-03-01"},
            {"lx", "1899-12-29 18:00:00"},
            {"RESET", "1000-01-01"}}},
          {2,
           {{"clientid", "1900-01-01"},
            {"address", "1900-02-28"},
            {"ROTER", "1900-03-01"},
            {"lx", "1900-02-28 12:00:00"},
            {"RESET", "1900-03-02"}}},
          {3,
           {{"clientid", "2100-02-28"},
            {"address", "2100-03-01"},
            {"ROTER", "2100-12-31"},
            {"lx", "2400-03-01"},
            {"RESET", "9999-12-31"}}},
          {4,
           {{"clientid", "2030-01-15 08:30:00"},  // under yyyy-mm-dd
            {"address", "2030-01-15 08:30:00"},   // under hh:mm
            {"ROTER", "2030-01-15 08:30:00"},
            {"lx", "08:30:00"},
            {"RESET", "9999-12-31 23:59:59"}}}}},
        {"lo-dates1904",
         {{1,
           {{"clientid", "08:30:00"},
            {"address", "00:00:00"},
            {"ROTER", "1904-01-04"},
            {"lx", "1904-01-02"},
            {"RESET", "1900-03-01"}}},
          {2,
           {{"clientid", "2030-01-15 08:30:00"},
            {"address", "2030-01-15 08:30:00"},
            {"ROTER", "2100-12-31"},
            {"lx", "1850-06-15"},
            {"RESET", "9999-12-31"}}}}},
        {"lo-texts",
         {{1, {{"clientid", "C-1"}, {"address", long_kept}, {"ROTER", null}, {"lx", "x"}}},
          {2, {{"clientid", "Calle Mayor 5"}, {"address", QStringLiteral("Pasaje ñandú")}}}}},
    };
    for (int i = 0; i < 40; ++i)
        expected["lo-texts"][3 + i] = {{"address", FidelityText(i)},
                                       {"meterid", QStringLiteral("M%1").arg(3 + i).rightJustified(12, '0')}};

    const std::map<std::string, int> position = {
        {"NID", 0}, {"clientid", 1}, {"address", 2}, {"meterid", 3}, {"ROTER", 4}, {"lx", 5}, {"RESET", 14}};
    for (const auto& [book, rows] : expected) {
        for (const char* form : {".xls", ".xlsx"}) {
            const QString path = books + book + QLatin1String(form);
            SCOPED_TRACE(QFileInfo(path).fileName().toStdString());
            Desk d;
            d.import(path);
            ASSERT_EQ(d.ui.last(), kImported);
            std::map<int, QVariantList> meter;
            for (const QVariantList& row : d.data.meterRows()) meter[row[0].toInt()] = row;
            ASSERT_EQ(meter.size(), rows.size());
            for (const auto& [nid, fields] : rows) {
                ASSERT_TRUE(meter.count(nid)) << "NID " << nid;
                for (const auto& [field, value] : fields) {
                    SCOPED_TRACE("NID " + std::to_string(nid) + ", " + field);
                    const QVariant got = meter[nid][position.at(field)];
                    EXPECT_EQ(got.isNull(), value.isNull()) << got.toString().toStdString();
                    EXPECT_EQ(got.toString().toStdString(), value.toString().toStdString());
                }
            }
        }
    }
}

TEST(Import, AHundredThousandRows) {
    Desk d;
    QTemporaryDir books;
    Rows rows = Heading();
    rows.reserve(100001);
    for (int i = 1; i <= 100000; ++i) rows.push_back(MeterRow(i, QString::number(i)));
    const QString book = books.filePath(QStringLiteral("big.xlsx"));
    desktest::WriteXlsx(book, rows);
    d.import(book);
    ASSERT_EQ(d.ui.last(), kImported);
    EXPECT_EQ(d.data.meterRows().size(), 100000u);
    // The grid holds every row, not the first batch only.
    EXPECT_EQ(d.form->meterModel()->rowCount(), 100000);
    EXPECT_EQ(d.form->meterModel()->record(99999).value(QStringLiteral("meterid")).toString(),
              QStringLiteral("000000100000"));
}

TEST(Import, CancelAndEmptyNameChangeNothing) {
    Desk d;
    d.form->setWindowTitle(QStringLiteral("before"));
    d.ui.open_answers.push_back(std::nullopt);
    d.form->Meterdatamaintenance1Click();
    ASSERT_EQ(d.ui.messages.size(), 1u);
    EXPECT_EQ(d.ui.messages[0].text, QStringLiteral("You canceled the operation !"));
    EXPECT_EQ(d.ui.messages[0].caption, QStringLiteral("ERROR!"));
    EXPECT_EQ(d.ui.messages[0].icon, desk::BoxIcon::Error);
    EXPECT_EQ(d.form->pageOnView(), 0);
    EXPECT_EQ(d.form->windowTitle(), QStringLiteral("before"));

    d.ui.open_answers.push_back(d.data.path() + QStringLiteral("/"));
    d.form->Meterdatamaintenance1Click();
    EXPECT_EQ(d.ui.last(), QStringLiteral("You canceled the operation !"));
    EXPECT_EQ(d.form->windowTitle(), QStringLiteral("before"));

    // The dialog offers both kinds of workbook and starts in the program's folder each time.
    EXPECT_EQ(d.ui.open_filters.front(), QStringLiteral("EXCEL (*.xls);;EXCEL2007 (*.xlsx)"));
    EXPECT_EQ(d.ui.open_dirs.front(), d.data.path());
    EXPECT_EQ(d.ui.open_dirs.back(), d.data.path());
}

TEST(Import, FilesThatAreNoWorkbook) {
    Desk d;
    QTemporaryDir books;
    const QString text = books.filePath(QStringLiteral("meters.xlsx"));
    QFile f(text);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("NID,clientid\n1,2\n");
    f.close();
    const std::pair<QString, QString> cases[] = {
        {text, QStringLiteral("meters.xlsx: The file is not a workbook (neither .xls nor .xlsx).")},
        {books.filePath(QStringLiteral("missing.xls")),
         QStringLiteral("missing.xls: The file cannot be opened for reading.")},
    };
    for (const auto& [path, reason] : cases) {
        d.import(path);
        // The old box, and the reason on a line below it.
        EXPECT_EQ(d.ui.last(), QStringLiteral("You Excel did not install!\n") + reason);
        EXPECT_EQ(d.ui.messages.back().caption, QStringLiteral("ERROR!"));
        EXPECT_EQ(d.ui.messages.back().icon, desk::BoxIcon::Error);
        EXPECT_EQ(d.form->windowTitle(), QDir::toNativeSeparators(path));  // the caption already shows it
    }
}

TEST(Import, MissingOrUnfitDatabase) {
    QTemporaryDir books;
    const QString book = books.filePath(QStringLiteral("m.xlsx"));
    Rows rows = Heading();
    rows.push_back(MeterRow(1, QStringLiteral("1")));
    desktest::WriteXlsx(book, rows);
    {
        Desk d(/*with_db=*/false);
        d.import(book);
        ASSERT_EQ(d.ui.lastKind(), "error");
        EXPECT_TRUE(d.ui.last().startsWith(QStringLiteral("Could not find file")))
            << d.ui.last().toStdString();
        EXPECT_FALSE(QFile::exists(d.data.file(QStringLiteral("db.mdb")))) << "opening never creates db.mdb";
        EXPECT_FALSE(d.form->ProgressBar3->isVisible());
    }
    {
        Desk d;
        d.data.exec(QStringLiteral("DROP TABLE Meter"));
        d.data.exec(
            QStringLiteral("CREATE TABLE Meter (NID INTEGER, clientid TEXT, address TEXT, meterid TEXT)"));
        d.import(book);
        ASSERT_EQ(d.ui.lastKind(), "error");
        EXPECT_TRUE(d.ui.last().contains(QStringLiteral("at least 15"))) << d.ui.last().toStdString();
    }
    {
        Desk d;
        QFile::remove(d.data.file(QStringLiteral("db.mdb")));
        QFile junk(d.data.file(QStringLiteral("db.mdb")));
        ASSERT_TRUE(junk.open(QIODevice::WriteOnly));
        junk.write(QByteArray(4096, 'x'));
        junk.close();
        d.import(book);
        EXPECT_EQ(d.ui.lastKind(), "error");
    }
}

// The data folder is the one the program started in, whatever folder the workbook came from.
TEST(Import, DataFolderStaysWhereTheProgramStarted) {
    Desk d;
    QTemporaryDir elsewhere;
    QDir().mkpath(elsewhere.filePath(QStringLiteral("sub")));
    const QString book = elsewhere.filePath(QStringLiteral("sub/m.xls"));
    Rows rows = Heading();
    rows.push_back(MeterRow(5, QStringLiteral("5")));
    desktest::WriteXls(book, rows);
    const QString cwd = QDir::currentPath();
    d.import(book);
    ASSERT_EQ(d.ui.last(), kImported);
    EXPECT_EQ(QDir::currentPath(), cwd);
    EXPECT_EQ(d.data.meterRows().size(), 1u);
    EXPECT_FALSE(QFile::exists(elsewhere.filePath(QStringLiteral("sub/db.mdb"))));
}

TEST(CellConversion, AsTheDataLayerConverts) {
    struct Case {
        CellValue cell;
        FieldType type;
        QVariant want;  // invalid: refused
        bool refused;
    };
    const Case cases[] = {
        {CellValue::Number(12345), FieldType::Text, QStringLiteral("12345"), false},
        {CellValue::Number(1.5), FieldType::Text, QStringLiteral("1.5"), false},
        {CellValue::Number(0.1 + 0.2), FieldType::Text, QStringLiteral("0.3"), false},
        {CellValue::Number(-0.0), FieldType::Text, QStringLiteral("0"), false},
        {CellValue::Number(123456789012.0), FieldType::Text, QStringLiteral("123456789012"), false},
        // Every whole number below 2^53 in full digits; from 2^53 on a double no longer holds them all.
        {CellValue::Number(1234567890123456.0), FieldType::Text, QStringLiteral("1234567890123456"), false},
        {CellValue::Number(-9007199254740991.0), FieldType::Text, QStringLiteral("-9007199254740991"), false},
        {CellValue::Number(9007199254740992.0), FieldType::Text, QStringLiteral("9.00719925474099e+15"),
         false},
        {CellValue::Number(9876543210987654.0), FieldType::Text, QStringLiteral("9.87654321098765e+15"),
         false},
        {CellValue::Number(1234567890123456.5 / 10), FieldType::Text, QStringLiteral("123456789012346"),
         false},
        {CellValue::Boolean(true), FieldType::Text, QStringLiteral("True"), false},
        {CellValue::Boolean(true), FieldType::Integer, -1, false},
        {CellValue::Date(desk::DateSerial(2024, 3, 5)), FieldType::Text, QStringLiteral("2024-03-05"), false},
        {CellValue::Date(desk::DateSerial(2024, 3, 5, 8, 30, 0)), FieldType::Text,
         QStringLiteral("2024-03-05 08:30:00"), false},
        {CellValue::Date(0.75), FieldType::Text, QStringLiteral("18:00:00"), false},
        {CellValue::Date(2958465), FieldType::Text, QStringLiteral("9999-12-31"), false},
        // A date cell holding no date: refused, never a "nan" or an empty date.
        {CellValue::Date(2958466), FieldType::Text, {}, true},
        {CellValue::Date(1e19), FieldType::Text, {}, true},
        // Before 1899-12-30, as LibreOffice saves dates before 1900; before the year 1 no date.
        {CellValue::Date(-1), FieldType::Text, QStringLiteral("1899-12-29"), false},
        {CellValue::Date(-0.25), FieldType::Text, QStringLiteral("1899-12-29 18:00:00"), false},
        {CellValue::Date(-328716), FieldType::Text, QStringLiteral("1000-01-01"), false},
        {CellValue::Date(-693593), FieldType::Text, QStringLiteral("0001-01-01"), false},
        {CellValue::Date(-693594), FieldType::Text, {}, true},
        {CellValue::Date(std::nan("")), FieldType::Text, {}, true},
        {CellValue::Date(HUGE_VAL), FieldType::Text, {}, true},
        {CellValue::Date(1e19), FieldType::Integer, {}, true},
        {CellValue::Date(std::nan("")), FieldType::Real, {}, true},
        {CellValue::Text(" 42 "), FieldType::Integer, 42, false},
        {CellValue::Text("2.5"), FieldType::Integer, 2, false},  // half to even
        {CellValue::Number(3.5), FieldType::Integer, 4, false},
        {CellValue::Text("2.5"), FieldType::Real, 2.5, false},
        {CellValue::Text("abc"), FieldType::Integer, {}, true},
        {CellValue::Text(""), FieldType::Real, {}, true},
        {CellValue::Number(1e12), FieldType::Integer, {}, true},
        {CellValue::Text("x"), FieldType::Text, QStringLiteral("x"), false},
    };
    for (const Case& c : cases) {
        QVariant out;
        QString why;
        const bool ok = desk::ConvertCell(c.cell, c.type, out, why);
        EXPECT_EQ(!ok, c.refused) << c.cell.text << " " << c.cell.number;
        if (ok) {
            EXPECT_EQ(out.toString(), c.want.toString()) << c.cell.text << " " << c.cell.number;
        } else {
            EXPECT_FALSE(why.isEmpty());
        }
    }
    QVariant out;
    QString why;
    EXPECT_TRUE(desk::ConvertCell(CellValue{}, FieldType::Integer, out, why));
    EXPECT_TRUE(out.isNull());
}

}  // namespace

namespace {

// A failed padding statement or grid query is reported, never followed by the success message.
TEST(Import, PaddingAndGridFailuresAreReported) {
    QTemporaryDir books;
    const QString book = books.filePath(QStringLiteral("m.xlsx"));
    Rows rows = Heading();
    rows.push_back(MeterRow(1, QStringLiteral("1")));
    desktest::WriteXlsx(book, rows);
    {
        Desk d;
        d.data.exec(QStringLiteral("INSERT INTO Meter (NID, meterid) VALUES (9, 'kept')"));
        d.data.exec(
            QStringLiteral("CREATE TRIGGER no_padding BEFORE UPDATE ON Meter BEGIN SELECT RAISE(ABORT, "
                           "'padding refused'); END"));
        d.import(book);
        ASSERT_EQ(d.ui.lastKind(), "error");
        EXPECT_TRUE(d.ui.last().contains(QStringLiteral("padding refused"))) << d.ui.last().toStdString();
        const auto meter = d.data.meterRows();
        ASSERT_EQ(meter.size(), 1u) << "the whole import is undone";
        EXPECT_EQ(meter[0][3].toString(), QStringLiteral("kept"));
    }
    {
        // Position 14 is not named RESET: the rows go in, the grid's query cannot run.
        Desk d;
        d.data.exec(QStringLiteral("ALTER TABLE Meter RENAME COLUMN RESET TO other"));
        d.import(book);
        ASSERT_EQ(d.ui.lastKind(), "error");
        EXPECT_TRUE(d.ui.last().contains(QStringLiteral("RESET"))) << d.ui.last().toStdString();
        for (const auto& m : d.ui.messages) EXPECT_NE(m.text, kImported);
        EXPECT_FALSE(d.form->gridQueryOpen());
    }
}

}  // namespace

namespace {

// Reading a large sheet takes seconds: the window's events are handled meanwhile, not only once it has
// been read (a sheet that is refused at its last cell, so no import follows the read).
TEST(Import, WindowKeptPaintedWhileASheetIsRead) {
    Desk d;
    std::string rows;
    for (int r = 1; r <= 2000; ++r)
        rows += "<row r=\"" + std::to_string(r) + "\"><c r=\"A" + std::to_string(r) + "\"><v>" +
                std::to_string(r) + "</v></c></row>";
    QTemporaryDir books;
    const QString book = books.filePath(QStringLiteral("slow.xlsx"));
    // About 15 MB of rows, then a cell using a shared text the workbook lacks.
    ASSERT_TRUE(xlsxmaker::WriteZip(
        QFile::encodeName(book).toStdString(),
        xlsxmaker::Workbook(xlsxmaker::SheetPart("", rows, 250, R"(<row><c t="s"><v>0</v></c></row>)"))));
    int events = 0;
    QTimer each_turn;
    QObject::connect(&each_turn, &QTimer::timeout, [&events] { ++events; });
    each_turn.start(0);
    int events_when_refused = -1;
    d.ui.on_message = [&] { events_when_refused = events; };
    d.import(book);
    EXPECT_TRUE(d.ui.last().contains(QStringLiteral("refers to a text that does not exist")))
        << d.ui.last().toStdString();
    // One turn before the read; the rest came from the read's ticks.
    EXPECT_GE(events_when_refused, 3);
}

}  // namespace
