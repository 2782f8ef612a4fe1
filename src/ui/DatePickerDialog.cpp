/*
 * A fixed-size date chooser around a QCalendarWidget whose own navigation bar is hidden. Year and
 * month step buttons take its place. The grid's selected date is the only state: date() reads it,
 * and setDate writes it and moves the shown page. showPicked copies that date into three large
 * labels whenever the selection changes.
 */
#include "DatePickerDialog.h"

#include <QCalendarWidget>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace belvox {

DatePickerDialog::DatePickerDialog(const QDate &start, QWidget *parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint),
      m_grid(new QCalendarWidget(this)), m_year(new QLabel(this)), m_month(new QLabel(this)),
      m_day(new QLabel(this))
{
    setObjectName(QStringLiteral("TBrDateForm"));
    setWindowTitle(QStringLiteral("选择日期"));
    setModal(true);

    m_grid->setObjectName(QStringLiteral("dateGrid"));
    // The Chinese locale names the days; the week starts on Sunday whatever the locale says.
    m_grid->setLocale(QLocale(QLocale::Chinese, QLocale::China));
    m_grid->setFirstDayOfWeek(Qt::Sunday);
    m_grid->setNavigationBarVisible(false);
    m_grid->setVerticalHeaderFormat(QCalendarWidget::NoVerticalHeader);
    m_grid->setHorizontalHeaderFormat(QCalendarWidget::ShortDayNames);
    m_grid->setGridVisible(true);
    // An invalid start falls back to today, so the grid always has a selection.
    m_grid->setSelectedDate(start.isValid() ? start : QDate::currentDate());

    m_year->setObjectName(QStringLiteral("yearLabel"));
    m_month->setObjectName(QStringLiteral("monthLabel"));
    m_day->setObjectName(QStringLiteral("dayLabel"));
    QFont big = font();
    // The picked numbers are drawn bold at 1.5 times the dialog's font size.
    big.setPointSizeF(big.pointSizeF() * 1.5);
    big.setBold(true);
    auto *picked = new QHBoxLayout;
    picked->addStretch();
    // Each number label is followed by its unit label.
    for (const auto &[number, unit] :
         {std::pair{m_year, "年"}, std::pair{m_month, "月"}, std::pair{m_day, "日"}}) {
        number->setFont(big);
        picked->addWidget(number);
        picked->addWidget(new QLabel(QString::fromUtf8(unit), this));
    }
    picked->addStretch();

    const auto button = [this](const char *name, const char *caption) {
        auto *b = new QPushButton(QString::fromUtf8(caption), this);
        b->setObjectName(QLatin1String(name));
        // With no button auto-default, only confirm, set as default below, reacts to Enter among
        // the buttons.
        b->setAutoDefault(false);
        return b;
    };
    QPushButton *previousYear = button("previousYear", "上年&P");
    QPushButton *nextYear = button("nextYear", "下年&N");
    QPushButton *previousMonth = button("previousMonth", "上月&S");
    QPushButton *nextMonth = button("nextMonth", "下月&X");
    QPushButton *confirm = button("confirm", "确定&Y");
    QPushButton *cancel = button("cancel", "关闭&C ");
    confirm->setDefault(true);

    auto *steps = new QHBoxLayout;
    for (QPushButton *b : {previousYear, nextYear, previousMonth, nextMonth})
        steps->addWidget(b);
    auto *ends = new QHBoxLayout;
    ends->addStretch();
    ends->addWidget(confirm);
    ends->addWidget(cancel);
    auto *layout = new QVBoxLayout(this);
    layout->addLayout(picked);
    layout->addLayout(steps);
    layout->addWidget(m_grid);
    layout->addLayout(ends);
    // SetFixedSize sizes the dialog to its layout's size hint, and the dialog cannot be resized.
    layout->setSizeConstraint(QLayout::SetFixedSize);

    // Steps start from the selection; QDate clamps the day, so the 31st plus one month in a 30-day
    // month gives the 30th.
    connect(previousYear, &QPushButton::clicked, this, [this] { setDate(date().addYears(-1)); });
    connect(nextYear, &QPushButton::clicked, this, [this] { setDate(date().addYears(1)); });
    connect(previousMonth, &QPushButton::clicked, this, [this] { setDate(date().addMonths(-1)); });
    connect(nextMonth, &QPushButton::clicked, this, [this] { setDate(date().addMonths(1)); });
    connect(confirm, &QPushButton::clicked, this, &QDialog::accept);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    // A double click on a day, or Enter in the grid.
    connect(m_grid, &QCalendarWidget::activated, this, &QDialog::accept);
    // A click on a day updates the labels through this signal; setDate also calls showPicked
    // itself.
    connect(m_grid, &QCalendarWidget::selectionChanged, this, &DatePickerDialog::showPicked);
    showPicked();
    m_grid->setFocus();
}

QDate DatePickerDialog::date() const
{
    return m_grid->selectedDate();
}

void DatePickerDialog::setDate(const QDate &date)
{
    // An invalid date is ignored and the current selection kept.
    if (!date.isValid())
        return;
    m_grid->setSelectedDate(date);
    // The page is set to the date's year and month so the picked day is on screen.
    m_grid->setCurrentPage(date.year(), date.month());
    showPicked();
}

void DatePickerDialog::showPicked()
{
    const QDate d = date();
    m_year->setText(QString::number(d.year()));
    m_month->setText(QString::number(d.month()));
    m_day->setText(QString::number(d.day()));
}

} // namespace belvox
