/*
 * Previews a calendar import without writing anything. It shows a summary line, a table of the
 * all-day days, new and already listed, in date order, and a scrolling box of what will not be
 * imported. The summary and the left-out lines are built once in the constructor and kept for
 * summaryText and leftOutText. The dialog only accepts or rejects, and the caller acts on the
 * result.
 */
#include "CalendarImportDialog.h"

#include "ValueGridModel.h"
#include "scheduler/TodayHeader.h"

#include <QDialogButtonBox>
#include <QDir>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTableView>
#include <QVBoxLayout>

namespace belvox {

namespace {

// Zero-padded year-month-day text, so comparing the text orders days by date.
QString dayText(const QDate &day)
{
    return day.toString(QStringLiteral("yyyy-MM-dd"));
}

} // namespace

CalendarImportDialog::CalendarImportDialog(const WeeklyPlanEditor::CalendarImport &calendar,
                                           QWidget *parent)
    : QDialog(parent)
{
    setObjectName(QStringLiteral("calendarImport"));
    setWindowTitle(QStringLiteral("导入日历"));
    resize(640, 520);

    // The four string arguments fill %1–%4 in one multi-arg call; the two counts then fill %5 and
    // %6.
    m_summary =
        QStringLiteral("文件：%1（%2）\n%3 至 %4 之间的全天事件：新增 %5 天，已在列表中 %6 天。")
            .arg(QDir::toNativeSeparators(calendar.path), calendar.encoding, dayText(calendar.from),
                 dayText(calendar.until))
            .arg(calendar.added.size())
            .arg(calendar.present.size());
    auto *summary = new QLabel(m_summary, this);
    summary->setObjectName(QStringLiteral("importSummary"));
    summary->setWordWrap(true);

    auto *model = new ValueGridModel({QStringLiteral("日期"), QStringLiteral("星期"),
                                      QStringLiteral("状态"), QStringLiteral("名称")},
                                     this);
    QList<ValueGridModel::Row> rows;
    // A row's key is its date text, which the sort uses; the cells are date, weekday, state and
    // name.
    auto addRows = [&rows](const QList<WeeklyPlanEditor::CalendarImport::Day> &days,
                           const QString &state) {
        for (const WeeklyPlanEditor::CalendarImport::Day &day : days)
            rows.append({dayText(day.date),
                         {dayText(day.date), TodayHeader::weekdayName(day.date), state, day.name}});
    };
    addRows(calendar.added, QStringLiteral("新增"));
    addRows(calendar.present, QStringLiteral("已在列表中"));
    // New and present days are merged into one date order; std::sort is not stable, so rows with
    // equal keys have no set order.
    std::sort(rows.begin(), rows.end(),
              [](const auto &a, const auto &b) { return a.key.toString() < b.key.toString(); });
    model->setRows(std::move(rows));
    auto *days = new QTableView(this);
    ValueGridModel::setUpView(days, QStringLiteral("importDays"));
    days->setModel(model);

    QStringList leftOut;
    for (const CalendarDays::TimedEvent &e : calendar.timed) {
        // One line per event with a time of day, none of which are imported; a repeating event
        // gets an extra mark.
        leftOut << QStringLiteral("%1 %2（有具体时间%3，不是全天的节假日，未导入）")
                       .arg(e.start.toString(QStringLiteral("yyyy-MM-dd HH:mm")), e.summary,
                            e.repeats ? QStringLiteral("，重复") : QString());
    }
    if (calendar.outside > 0)
        leftOut << QStringLiteral("另有 %1 天不在 %2 至 %3 之间，未导入。")
                       .arg(calendar.outside)
                       .arg(dayText(calendar.from), dayText(calendar.until));
    if (calendar.cancelled > 0)
        leftOut << QStringLiteral("%1 个已取消的事件未导入。").arg(calendar.cancelled);
    // Explains why 导入 is disabled below.
    if (calendar.added.isEmpty())
        leftOut << QStringLiteral("没有新的节假日需要导入。");
    m_leftOut = leftOut.join(QLatin1Char('\n'));
    // A calendar of lessons holds hundreds of timed events: a box that scrolls.
    auto *notes = new QPlainTextEdit(m_leftOut, this);
    notes->setObjectName(QStringLiteral("importLeftOut"));
    notes->setReadOnly(true);
    notes->setMaximumHeight(120);
    // The box is hidden when nothing is left out.
    notes->setVisible(!leftOut.isEmpty());

    auto *buttons = new QDialogButtonBox(this);
    m_import = buttons->addButton(QStringLiteral("导入"), QDialogButtonBox::AcceptRole);
    m_import->setObjectName(QStringLiteral("importConfirm"));
    // 导入 is enabled only when at least one new day would be added.
    m_import->setEnabled(!calendar.added.isEmpty());
    QPushButton *cancel = buttons->addButton(QStringLiteral("取消"), QDialogButtonBox::RejectRole);
    cancel->setObjectName(QStringLiteral("importCancel"));
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

    auto *layout = new QVBoxLayout(this);
    layout->addWidget(summary);
    layout->addWidget(days, 1);
    layout->addWidget(notes);
    layout->addWidget(buttons);
}

QString CalendarImportDialog::summaryText() const
{
    return m_summary;
}

QString CalendarImportDialog::leftOutText() const
{
    return m_leftOut;
}

} // namespace belvox
