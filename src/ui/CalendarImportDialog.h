#pragma once

#include "editors/WeeklyPlanEditor.h"

#include <QDialog>

class QPushButton;
class QTableView;

namespace belvox {

// "导入日历": what a calendar file would add to the holiday list, before anything is written:
// every day with its weekday, whether the list holds it already and the event's name; the
// events with a time of day that are left out; the days outside the span taken. "导入" adds
// the new days (it is off when there are none), "取消" writes nothing.
class CalendarImportDialog : public QDialog
{
    Q_OBJECT
public:
    explicit CalendarImportDialog(const WeeklyPlanEditor::CalendarImport &calendar,
                                  QWidget *parent = nullptr);

    QPushButton *importButton() const { return m_import; }
    // The summary above the table, and the lines about what is left out.
    QString summaryText() const;
    QString leftOutText() const;

private:
    QPushButton *m_import;
    QString m_summary;
    QString m_leftOut;
};

} // namespace belvox
