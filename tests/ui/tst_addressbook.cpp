// The broadcast address book in the group "广播内容设置" of the page "系统设置".
#include "EditorRig.h"

#include "SettingsPage.h"

#include <QGroupBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTableView>
#include <QtTest>

using namespace belvox;
using namespace belvox::test;

namespace {
constexpr int kSettingsPage = 4;

QStringList shownEntries(QTableView *grid)
{
    QStringList out;
    const QAbstractItemModel *m = grid->model();
    for (int r = 0; r < m->rowCount(); ++r)
        out << m->index(r, 0).data().toString() + " " + m->index(r, 1).data().toString();
    return out;
}
} // namespace

class TestAddressBook : public QObject
{
    Q_OBJECT
private slots:
    // Every test on both engines.
    void initTestCase_data() { engineRows(); }
    void init()
    {
        QFETCH_GLOBAL(Engine, engine);
        BELVOX_REQUIRE_ENGINE(engine);
    }
    void saveAndDelete();
};

void TestAddressBook::saveAndDelete()
{
    UiRig rig(QTime(11, 0), globalEngine());
    rig.build();
    QVERIFY(rig.start());
    QGroupBox *group = rig.window->settingsPage()->broadcastGroup();
    QCOMPARE(group->title(), QStringLiteral("广播内容设置"));
    auto *title = group->findChild<QLineEdit *>("Edit4");
    auto *address = group->findChild<QLineEdit *>("Edit5");
    auto *save = group->findChild<QPushButton *>("BitBtn34");
    auto *remove = group->findChild<QPushButton *>("BitBtn35");
    auto *grid = group->findChild<QTableView *>("DBGrid5");
    QVERIFY(title && address && save && remove && grid);
    QCOMPARE(save->text(), QStringLiteral("保存"));
    QCOMPARE(remove->text(), QStringLiteral("删除"));
    QCOMPARE(grid->model()->headerData(0, Qt::Horizontal).toString(), QStringLiteral("标题"));
    QCOMPARE(grid->model()->headerData(1, Qt::Horizontal).toString(), QStringLiteral("广播地址"));

    // An entry written elsewhere shows when the operator arrives on the page.
    rig.folder.exec("insert into b_gbb(bt,strwz) values('新闻台','http://n/live')");
    rig.window->pages()->setCurrentIndex(kSettingsPage);
    QCOMPARE(shownEntries(grid), QStringList{"新闻台 http://n/live"});

    // Both texts are needed; a refused entry keeps what was typed.
    typeText(address, "http://m/music");
    save->click();
    typeText(title, "音乐台");
    address->clear();
    save->click();
    QCOMPARE(title->text(), QStringLiteral("音乐台"));
    typeText(address, "http://m/music");
    save->click();
    QCOMPARE(title->text(), QString());
    QCOMPARE(address->text(), QString());
    // Any address text is taken; titles need not be unique; the list is by title.
    typeText(title, "新闻台");
    typeText(address, "n2.example/live");
    save->click();
    QStringList shown;
    for (const auto &s : rig.prompts.shown)
        shown << s.text;
    QCOMPARE(shown, QStringList({"标题不能为空！", "地址不能为空！"}));
    const QStringList all = shownEntries(grid);
    QCOMPARE(all.size(), 3);
    QCOMPARE(all.last(), QStringLiteral("音乐台 http://m/music"));
    QVERIFY(all.first().startsWith("新闻台 ") && all.at(1).startsWith("新闻台 "));

    // "删除" asks first; No keeps the entry.
    grid->setCurrentIndex(grid->model()->index(2, 0));
    rig.prompts.answers = {false, true};
    remove->click();
    QCOMPARE(shownEntries(grid).size(), 3);
    grid->setCurrentIndex(grid->model()->index(2, 0));
    remove->click();
    QCOMPARE(shownEntries(grid), all.mid(0, 2));
    QCOMPARE(rig.prompts.asked.back().caption, QStringLiteral("询问"));
    QCOMPARE(rig.prompts.asked.back().text, QStringLiteral("您确定要删除选中的这条记录吗？"));

    // An empty list still asks, and deletes nothing.
    rig.folder.exec("delete from b_gbb");
    rig.window->pages()->setCurrentIndex(0);
    rig.window->pages()->setCurrentIndex(kSettingsPage);
    QCOMPARE(grid->model()->rowCount(), 0);
    rig.prompts.asked.clear();
    remove->click();
    QCOMPARE(rig.prompts.asked.size(), std::size_t(1));
    QCOMPARE(grid->model()->rowCount(), 0);
}

QTEST_MAIN(TestAddressBook)
#include "tst_addressbook.moc"
