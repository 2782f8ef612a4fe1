#pragma once

#include <QDialog>

class QComboBox;
class QLineEdit;

namespace belvox {

// TFormlyts "录音保存文件提示": where the recording goes. The folder list offers the given places
// (the operator may also type a folder) with the second one chosen, and the name "music1.wav".
class RecordingPrompt : public QDialog
{
    Q_OBJECT
public:
    explicit RecordingPrompt(const QStringList &places, QWidget *parent = nullptr);

    QString folder() const;
    QString fileName() const;

    // The places a user records to here: the home folder, its Music folder, then each volume
    // mounted under /media or /mnt.
    static QStringList defaultPlaces();

private:
    QComboBox *m_folder;
    QLineEdit *m_fileName;
};

} // namespace belvox
