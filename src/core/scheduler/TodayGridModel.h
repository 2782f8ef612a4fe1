#pragma once

#include "store/Programme.h"

#include <QAbstractTableModel>

#include <optional>

namespace belvox {

class ProgrammeStates;
class TodaySchedule;

// Today's grid (DBGrid4): today's programmes, read again whenever today's schedule changes.
// With the states of the rows, each row also tells what became of its programme: StateRole
// (a RowState) and a tooltip saying why, and the status column says what the record says
// became of it (a programme that failed reads "播放失败", not the "已播放" its end stored);
// the source column's tooltip starts with the whole source text.
class TodayGridModel : public QAbstractTableModel
{
    Q_OBJECT
public:
    enum Role { StateRole = Qt::UserRole + 1 };
    static constexpr int SourceColumn = 3;
    static constexpr int StatusColumn = 6;

    explicit TodayGridModel(TodaySchedule &today, QObject *parent = nullptr);
    void setStates(const ProgrammeStates *states);

    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

    // The field shown in a column ("jmmc", "kssj", ...).
    static QString fieldOf(int column);
    // The programme of a row; none outside the rows.
    std::optional<Programme> programmeAt(int row) const;
    // The row of a programme, -1 when it is not shown.
    int rowOf(int iid) const;

private:
    QList<Programme> m_rows;
    const ProgrammeStates *m_states = nullptr;
};

} // namespace belvox
