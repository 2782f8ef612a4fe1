#pragma once

#include <QDate>
#include <QDialog>

class QCalendarWidget;
class QLabel;
class QPushButton;

namespace belvox {

// The date picker TBrDateForm "选择日期": a month grid with weeks starting on Sunday, the
// picked year, month and day above it, buttons for the year and the month before and after
// (the day of the month is kept, or the month's last day taken when the month is shorter),
// "确定&Y" (Enter, or a double click in the grid) and "关闭&C " (Esc). No close box.
class DatePickerDialog : public QDialog
{
    Q_OBJECT
public:
    explicit DatePickerDialog(const QDate &start, QWidget *parent = nullptr);

    QDate date() const;
    void setDate(const QDate &date);

private:
    void showPicked();

    QCalendarWidget *m_grid;
    QLabel *m_year;
    QLabel *m_month;
    QLabel *m_day;
};

} // namespace belvox
