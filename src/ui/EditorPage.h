#pragma once

#include <QWidget>

namespace belvox {

// A page whose editor is still to come: the timetables, the song lists and the weekly plan.
// Holds the page's place and caption.
class EditorPage : public QWidget
{
    Q_OBJECT
public:
    explicit EditorPage(const QString &caption, QWidget *parent = nullptr);
    QString caption() const { return m_caption; }

    // The page became the active one; an editor refreshes its data here.
    virtual void activated() {}

protected:
    // An editor's page, which lays out its own widgets.
    struct OwnLayout
    {
    };
    EditorPage(const QString &caption, OwnLayout, QWidget *parent = nullptr)
        : QWidget(parent), m_caption(caption)
    {
    }

private:
    QString m_caption;
};

} // namespace belvox
