/*
 * Builds the page for today's schedule and keeps it in step with the scheduler. The header labels
 * are refilled from TodayHeader whenever it changes. The grid shows TodayGridModel through a
 * RowStateColours proxy and sits with the play list in a splitter that keeps its height shares
 * when the page is resized. Selection is tracked by programme iid rather than by row: each change
 * of current row records the iid, and each model reset restores it. A starting programme takes the
 * selection to its own row, and an ending one moves it to the programme on air or the next one.
 * The right-click menu and the player keys are shared between the grid, the play list and the
 * transport panel's time boxes.
 */
#include "TodayPage.h"

#include "ErrorReport.h"
#include "OnAirBanner.h"
#include "PlayListFrame.h"
#include "PlayerKeys.h"
#include "ProgrammeMenu.h"
#include "RowStateColours.h"
#include "TransportPanel.h"
#include "WarningStrip.h"
#include "common/AppTitle.h"
#include "onair/OnAirStatus.h"
#include "playback/Playback.h"
#include "playback/SourceLoader.h"
#include "scheduler/DayBuilder.h"
#include "scheduler/ManualControl.h"
#include "scheduler/Scheduler.h"
#include "scheduler/TodayGridModel.h"
#include "scheduler/TodayHeader.h"
#include "store/TodaySchedule.h"
#include "store/WeeklyPlan.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPushButton>
#include <QSplitter>
#include <QTableView>
#include <QVBoxLayout>

#include <iterator>

namespace belvox {

namespace {

// The divider between the grid and the play list: both keep their share of the height when
// the page grows or shrinks (the window maximised, say), so that the heights the operator left
// (and the program restores) still hold in a window of another size.
class ShareKeepingSplitter : public QSplitter
{
public:
    ShareKeepingSplitter(Qt::Orientation orientation, QWidget *parent)
        : QSplitter(orientation, parent)
    {
        // Each move of the divider by the operator makes the sizes it left the new shares, so
        // later resizes keep that split.
        connect(this, &QSplitter::splitterMoved, this, [this] { m_shares = sizes(); });
    }

    void setShares(const QList<int> &shares)
    {
        m_shares = shares;
        // Applied at once, not only on the next resize, so restored shares show even if the page
        // never changes size afterwards.
        applyShares();
    }

protected:
    void resizeEvent(QResizeEvent *event) override
    {
        QSplitter::resizeEvent(event);
        applyShares();
    }

private:
    // Nothing happens until shares have been set: an empty m_shares never matches count(), so
    // until then the splitter follows its stretch factors.
    void applyShares()
    {
        if (m_shares.size() != count())
            return;
        QList<int> now = sizes();
        qint64 total = 0;
        qint64 shares = 0;
        for (int i = 0; i < now.size(); ++i) {
            total += now.at(i);
            shares += qMax(0, m_shares.at(i));
        }
        // A page with no height yet, or all shares zero or negative, leaves the sizes as they are,
        // which also keeps the division below from dividing by zero.
        if (total <= 0 || shares <= 0)
            return;
        qint64 given = 0;
        // Each pane but the last gets its share of the total, rounded down; qint64 keeps share
        // times total from overflowing int. With shares {3, 2} and 501 pixels: 3 * 501 / 5 = 300.
        for (int i = 0; i < now.size() - 1; ++i) {
            now[i] = int(qMax(0, m_shares.at(i)) * total / shares);
            given += now[i];
        }
        // The last pane takes what rounding left over, so the sizes always add up to the total:
        // 501 - 300 = 201 in the example above.
        now.last() = int(total - given);
        setSizes(now);
    }

    QList<int> m_shares;
};

// The object names let other code find each label with findChild.
QLabel *makeLabel(QWidget *parent, const char *name)
{
    auto *l = new QLabel(parent);
    l->setObjectName(QLatin1String(name));
    return l;
}

// Widest text a column usually shows, next to its title.
const char *const kColumnSamples[] = {
    "早晨起床广播节目", // jmmc
    "00:00:00",         // kssj
    "00:00:00",         // jssj
    nullptr,            // wjpath: shares the remaining width with the name
    "顺序循环",         // bffs
    "00:00:00",         // bfsc
    "未播放",           // bfzt
    "100",              // yldx
};

} // namespace

TodayPage::TodayPage(Deps deps, QWidget *parent) : QWidget(parent), m_d(deps)
{
    setObjectName(QStringLiteral("TabSheet1"));

    // Header.
    m_lrq = makeLabel(this, "lrq");
    m_lsj = makeLabel(this, "lsj");
    m_lsjb = makeLabel(this, "lsjb");
    m_ljrts = makeLabel(this, "ljrts");
    m_emptyDay = makeLabel(this, "emptyDayNotice");
    m_emptyDay->setStyleSheet(QStringLiteral("color: #c00000; font-weight: bold"));
    m_emptyDay->hide();
    // The date, the clock and today's timetable name use the label font, three points larger and
    // bold.
    QFont big = m_lrq->font();
    big.setPointSize(big.pointSize() + 3);
    big.setBold(true);
    for (QLabel *l : {m_lrq, m_lsj, m_lsjb})
        l->setFont(big);
    // The clock changes every second: a fixed size keeps that change to the label itself.
    m_lsj->setFixedSize(QFontMetrics(big).horizontalAdvance(QStringLiteral("00:00:00")) + 8,
                        QFontMetrics(big).height() + 4);
    // The holiday notice is in dark red, so that a day off from the normal plan stands out.
    QPalette warn = m_ljrts->palette();
    warn.setColor(QPalette::WindowText, QColor(0xC0, 0x00, 0x00));
    m_ljrts->setPalette(warn);
    m_ljrts->setFont(big);
    auto *lsjbCaption = new QLabel(QStringLiteral("今天播放时间表:"), this);
    lsjbCaption->setObjectName(QStringLiteral("lsjbCaption"));
    lsjbCaption->setFont(big);
    m_reimport = new QPushButton(QStringLiteral("手工重导入时间表"), this);
    m_reimport->setObjectName(QStringLiteral("BitBtn31"));
    auto *hint = new QLabel(QStringLiteral("提示：鼠标右键可以手动播放节目和停止节目"), this);
    hint->setObjectName(QStringLiteral("menuHint"));

    // Today's schedule.
    m_model = new TodayGridModel(m_d.today, this);
    // The model takes each programme's state so that RowStateColours can tint each row by what
    // became of its programme.
    m_model->setStates(&m_d.states);
    m_grid = new QTableView(this);
    m_grid->setObjectName(QStringLiteral("DBGrid4"));
    m_grid->setModel(new RowStateColours(this));
    // The proxy wraps m_model, so m_grid->model() is the proxy; code that needs programmes asks
    // m_model directly.
    static_cast<RowStateColours *>(m_grid->model())->setSourceModel(m_model);
    m_grid->setTextElideMode(Qt::ElideMiddle);
    m_grid->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_grid->setSelectionMode(QAbstractItemView::SingleSelection);
    m_grid->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_grid->setAlternatingRowColors(true);
    m_grid->setWordWrap(false);
    // Rows have a fixed height of one text line plus 10 pixels, and the operator cannot drag them
    // taller.
    m_grid->verticalHeader()->setDefaultSectionSize(m_grid->fontMetrics().height() + 10);
    m_grid->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    m_grid->horizontalHeader()->setHighlightSections(false);
    m_grid->horizontalHeader()->setMinimumHeight(m_grid->fontMetrics().height() + 10);
    // Runs after the model is set, since the widths come from its header titles and its column
    // count.
    sizeColumns();

    m_playList = new PlayListFrame(m_d.playback, m_d.today, m_d.prompts, this);
    m_transport = new TransportPanel(m_d.playback, m_d.prompts, this);
    m_banner = new OnAirBanner(m_d.onAir, this);
    m_warnings = new WarningStrip(m_d.notices, this);

    m_menu = new ProgrammeMenu(
        m_d.manual, [this] { return selectedProgramme(); }, m_d.prompts, this);
    m_menu->attachTo(m_grid);
    m_menu->attachTo(m_playList);
    m_menu->attachTo(m_transport);
    connect(m_menu, &ProgrammeMenu::hideRequested, this, &TodayPage::hideRequested);
    connect(m_menu, &ProgrammeMenu::exitRequested, this, &TodayPage::exitRequested);

    // The time boxes share the play list's menu; all three take the player's keys.
    for (QLineEdit *e : {m_transport->edit1(), m_transport->edit2()}) {
        e->setContextMenuPolicy(Qt::CustomContextMenu);
        connect(e, &QWidget::customContextMenuRequested, this, [this, e](const QPoint &pos) {
            m_playList->listMenu()->popup(e->mapToGlobal(pos));
        });
    }
    // PlayerKeys watches the play list and both time boxes, so the player's keys work while any of
    // them has focus.
    m_keys = new PlayerKeys(m_d.playback, m_d.today, m_d.prompts, this);
    connect(m_keys, &PlayerKeys::effectsStripToggled, this, &TodayPage::effectsStripToggled);
    m_keys->watch(m_playList->list());
    m_keys->watch(m_transport->edit1());
    m_keys->watch(m_transport->edit2());

    // Layout: header, grid, play list, transport.
    auto *header = new QHBoxLayout;
    header->setSpacing(14);
    header->addWidget(m_lrq);
    header->addWidget(m_lsj);
    header->addSpacing(12);
    header->addWidget(lsjbCaption);
    header->addWidget(m_lsjb);
    header->addWidget(m_emptyDay);
    header->addSpacing(12);
    header->addWidget(m_ljrts);
    header->addStretch(1);
    header->addWidget(m_reimport);
    // Kept so that addHeaderButton can append after the re-import button.
    m_headerRow = header;
    auto *hintRow = new QHBoxLayout;
    hintRow->addWidget(hint);
    hintRow->addStretch(1);

    m_splitter = new ShareKeepingSplitter(Qt::Vertical, this);
    m_splitter->setObjectName(QStringLiteral("todaySplitter"));
    m_splitter->setChildrenCollapsible(false);
    m_splitter->addWidget(m_grid);
    m_splitter->addWidget(m_playList);
    // The 3:2 stretch factors split the height only until setSplitShares gives shares; after that
    // ShareKeepingSplitter sets the sizes.
    m_splitter->setStretchFactor(0, 3);
    m_splitter->setStretchFactor(1, 2);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(8, 8, 8, 8);
    layout->setSpacing(6);
    layout->addLayout(header);
    layout->addLayout(hintRow);
    layout->addWidget(m_banner);
    layout->addWidget(m_warnings);
    layout->addWidget(m_splitter, 1);
    layout->addWidget(m_transport);

    // Bindings.
    connect(m_reimport, &QPushButton::clicked, this, [this] { m_d.days.askAndRebuild(); });
    connect(&m_d.header, &TodayHeader::changed, this, &TodayPage::showTexts);
    connect(&m_d.today, &TodaySchedule::changed, this, &TodayPage::showEmptyDay);
    connect(m_model, &QAbstractItemModel::modelReset, this, &TodayPage::keepSelectionAcrossReload);
    connect(m_grid->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
            [this](const QModelIndex &current) {
                // Only a row that holds a programme updates m_selectedIid; a cleared selection
                // leaves the last iid in place for the next reload.
                if (const auto p = m_model->programmeAt(current.row()))
                    m_selectedIid = p->iid;
            });
    connect(&m_d.scheduler, &Scheduler::programmeStarted, this,
            [this](const Programme &p) { selectRow(m_model->rowOf(p.iid)); });
    // When a programme has ended (and the next one may have started in the same second), the
    // grid goes to the programme on air or the next one.
    connect(&m_d.scheduler, &Scheduler::runningChanged, this, [this] {
        // Queued, so the move happens after the current event has finished and sees a programme
        // that started in the same second as the one that ended.
        if (!m_d.scheduler.running())
            QMetaObject::invokeMethod(
                this, [this] { selectRow(rowOnAirOrNext()); }, Qt::QueuedConnection);
    });
    connect(m_grid, &QAbstractItemView::doubleClicked, this, [this](const QModelIndex &index) {
        // The row's programme is empty when the row holds none; openSource is given the optional
        // as it stands.
        const std::optional<Programme> p = m_model->programmeAt(index.row());
        if (!m_d.manual.openSource(p))
            m_d.prompts.message(applicationTitle(), QStringLiteral("无法打开：") + p->source,
                                Prompts::Icon::Warning);
    });
    connect(&m_d.playback.loader(), &SourceLoader::panelsChanged, this, &TodayPage::followPanels);
    // Called once here so the transport panel starts with the loader's current visibility, not
    // only after the first panelsChanged.
    followPanels();
    showTexts();
    // Picks the first selection, just as after a reload.
    keepSelectionAcrossReload();
}

void TodayPage::addHeaderButton(QWidget *button)
{
    m_headerRow->addWidget(button);
}

void TodayPage::addTopStrip(QWidget *strip)
{
    // The strip goes above the header, at index 0 of the page's vertical layout.
    if (auto *box = qobject_cast<QVBoxLayout *>(layout()))
        box->insertWidget(0, strip);
}

std::optional<Programme> TodayPage::selectedProgramme() const
{
    return m_model->programmeAt(m_grid->currentIndex().row());
}

void TodayPage::showTexts()
{
    const TodayHeader &h = m_d.header;
    m_lrq->setText(h.date());
    m_lsj->setText(h.clockText());
    m_lsjb->setText(h.timetable());
    // The empty-day notice depends on the header's timetable and holiday notice too, so it is
    // recomputed with the texts as well as on each change of the schedule.
    showEmptyDay();
    m_ljrts->setText(h.holidayNotice());
    m_playList->setTitle(h.playListCaption());
}

void TodayPage::showEmptyDay()
{
    // A timetable named for today that has no programmes: nothing plays, and the page says so.
    const QString timetable = m_d.header.timetable();
    // The notice shows only when all of these hold: no rows today, no holiday notice, a timetable
    // named, and that name is not the plan's no-broadcast entry. A timetable named for today with
    // no rows and no holiday shows it; the no-broadcast entry, or a holiday, does not.
    const bool empty = m_d.today.rows().isEmpty() && m_d.header.holidayNotice().isEmpty() &&
                       !timetable.isEmpty() && timetable != WeekPlan::noBroadcast();
    m_emptyDay->setText(empty ? QStringLiteral("(这个时间表没有节目，今天不会播放)") : QString());
    m_emptyDay->setVisible(empty);
}

void TodayPage::setSplitShares(const QList<int> &shares)
{
    static_cast<ShareKeepingSplitter *>(m_splitter)->setShares(shares);
}

int TodayPage::rowOnAirOrNext() const
{
    // The running programme comes first; -1 means neither a running nor a next programme has a row
    // in the grid.
    if (const std::optional<Programme> &running = m_d.scheduler.running())
        return m_model->rowOf(running->iid);
    if (const std::optional<Programme> next = m_d.onAir.nextProgramme())
        return m_model->rowOf(next->iid);
    return -1;
}

void TodayPage::selectRow(int row)
{
    // Any row outside the model, -1 included, clears the selection.
    if (row < 0 || row >= m_model->rowCount()) {
        m_grid->selectionModel()->clear();
        return;
    }
    // The current column is kept, so horizontal scrolling does not jump; with no current index,
    // column -1 becomes 0.
    const int column = qMax(0, m_grid->currentIndex().column());
    const QModelIndex target = m_grid->model()->index(row, column);
    m_grid->selectionModel()->setCurrentIndex(target, QItemSelectionModel::ClearAndSelect |
                                                          QItemSelectionModel::Rows);
    m_grid->scrollTo(target);
}

void TodayPage::keepSelectionAcrossReload()
{
    // The programme selected before, else the one on air or the next one, else the first.
    int row = m_model->rowOf(m_selectedIid);
    if (row < 0)
        row = rowOnAirOrNext();
    // When nothing else fits, row 0 is chosen; on an empty grid that row is out of range and
    // selectRow clears the selection.
    selectRow(row >= 0 ? row : 0);
}

void TodayPage::sizeColumns()
{
    QHeaderView *header = m_grid->horizontalHeader();
    const QFontMetrics body = m_grid->fontMetrics();
    QFont headerFont = header->font();
    headerFont.setBold(true);
    const QFontMetrics head(headerFont);
    header->setSectionResizeMode(QHeaderView::Interactive);
    header->setStretchLastSection(false);
    for (int c = 0; c < m_model->columnCount(); ++c) {
        const QString title = m_model->headerData(c, Qt::Horizontal, Qt::DisplayRole).toString();
        // Each column gets its bold title width plus 28 pixels, or its sample text plus 20 pixels
        // if that is wider. Columns past the sample table, or with a null sample, use the title
        // alone.
        int width = head.horizontalAdvance(title) + 28;
        const char *sample = c < int(std::size(kColumnSamples)) ? kColumnSamples[c] : nullptr;
        if (sample)
            width = qMax(width, body.horizontalAdvance(QString::fromUtf8(sample)) + 20);
        header->resizeSection(c, width);
    }
    // The name and the source share what is left; a long path is cut in the middle, and its
    // tooltip shows all of it.
    header->setMinimumSectionSize(40);
    header->setSectionResizeMode(0, QHeaderView::Stretch);
    header->setSectionResizeMode(TodayGridModel::SourceColumn, QHeaderView::Stretch);
}

void TodayPage::followPanels()
{
    // The source loader decides whether the transport panel shows, so this is rerun on each
    // panelsChanged.
    m_transport->setVisible(m_d.playback.loader().transportPanelVisible());
}

} // namespace belvox
