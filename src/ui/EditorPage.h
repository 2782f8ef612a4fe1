#pragma once

#include <QWidget>

namespace belvox {

// An editor page of the main window: its caption, and the refresh when the operator arrives.
// A page whose editor is still to come shows its caption greyed as a placeholder.
class EditorPage : public QWidget
{
    Q_OBJECT
public:
    enum class Placeholder { Shown, None };

    explicit EditorPage(const QString &caption, QWidget *parent = nullptr,
                        Placeholder placeholder = Placeholder::Shown);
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
