#pragma once

#include "store/Programme.h"

#include <QAbstractTableModel>
#include <QHash>
#include <QStringList>

#include <optional>

namespace belvox {

// The programmes of the edited timetable as the grid DBGrid2 shows them: name, start, end,
// source, duration, volume, play mode, play status and timetable, under centred titles.
class TimetableGridModel : public QAbstractTableModel
{
    Q_OBJECT
public:
    explicit TimetableGridModel(QObject *parent = nullptr);

    // problems: what is wrong with a programme, by iid; such a row is marked (the problems as
    // its tool tip and under ProblemRole, which the page colours).
    void setProgrammes(const QList<Programme> &programmes,
                       const QHash<int, QStringList> &problems = {});
    // The row of a programme; -1 when it is not shown.
    int rowOf(int iid) const;
    // The marked rows' problems (Qt::UserRole): for a view that colours them.
    static constexpr int ProblemRole = Qt::UserRole + 1;
    std::optional<Programme> programmeAt(int row) const;

    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

    // The column that shows a field ("jmmc", "kssj", ...); -1 for none.
    static int columnOf(const char *field);

private:
    QList<Programme> m_programmes;
    QHash<int, QStringList> m_problems;
};

} // namespace belvox
