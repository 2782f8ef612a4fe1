#pragma once

#include "editors/ProgrammeForm.h"

#include <QDialog>

#include <functional>

class QComboBox;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QTimeEdit;

namespace belvox {

class BroadcastAddresses;
class Prompts;

// "节目编辑" (TFormbjjm): one programme of a timetable, for "新增" and "修改" of the
// timetable page. It saves by itself; the page reloads its grid on saved(). While a song or a
// folder is measured the progress bar moves and the choose and save buttons wait; "返回" and
// the close box stop the measurement and close.
class ProgrammeDialog : public QDialog
{
    Q_OBJECT
public:
    struct Deps
    {
        ProgrammeForm::Deps form;
        BroadcastAddresses &addresses;
        // "试听": plays the programme as entered for a few seconds; none: no such button.
        std::function<void(const Programme &)> audition = {};
    };

    explicit ProgrammeDialog(Deps deps, QWidget *parent = nullptr);

    ProgrammeForm &form() { return m_form; }

    // "选择广播网址": the address picker over the address book.
    void chooseBroadcastAddress();
    // "保存"
    void save();
    // "批量添加" at the times typed in batchTimes.
    void saveAtTimes();

    void reject() override;

signals:
    void saved();

private:
    void showFields();
    void showPlayModes();
    void measuringStarted();
    void measuringProgress(int measured, int total);
    void measuringFinished();

    BroadcastAddresses &m_addresses;
    Prompts &m_prompts;
    ProgrammeForm m_form;
    QLineEdit *m_name;
    QTimeEdit *m_start;
    QLineEdit *m_source;
    QLineEdit *m_duration;
    QTimeEdit *m_end;
    QLineEdit *m_volume;
    QComboBox *m_playMode;
    QLineEdit *m_timetable;
    QProgressBar *m_progress;
    QPushButton *m_chooseSong;
    QPushButton *m_chooseFolder;
    QPushButton *m_chooseAddress;
    QPushButton *m_save;
    QPushButton *m_back;
    QPushButton *m_refill;
    QPushButton *m_chooseSongList;
    QPushButton *m_audition;
    QLineEdit *m_batchTimes;
    QPushButton *m_batchAdd;
    std::function<void(const Programme &)> m_auditionHandler;
};

} // namespace belvox
