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

private:
    QString m_caption;
};

} // namespace belvox
