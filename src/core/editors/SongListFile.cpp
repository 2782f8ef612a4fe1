/*
 * Reads and writes the song-list file format declared in the header. It builds the header from
 * song names and sizes, parses a file's first bytes back into a Layout of names, sizes and
 * offsets, and copies song bytes in 1 MiB slices into or out of a DurableFile. Writing runs in
 * three steps: planWrite opens and measures every song, writeTemporary fills a temporary file, and
 * putInPlace commits it; write() runs them in that order. Unpacking likewise goes from planUnpack,
 * which checks the layout and the folder without writing, to unpack. Both copy loops report bytes
 * to a WorkProgress and stop between slices when it is cancelled.
 */
#include "SongListFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QStringDecoder>
#include <QStringEncoder>

#ifdef Q_OS_UNIX
#include <iconv.h>
#endif

// Failed writes log their detailed step error here as warnings, and each finished unpack logs a
// debug line.
Q_LOGGING_CATEGORY(lcSongListFile, "belvox.songlistfile")

namespace belvox::SongListFile {

namespace {

// One read and one write of song bytes: 1 << 20 = 1,048,576 bytes, the size of the buffer each
// copy loop allocates once.
constexpr qint64 CopySlice = 1 << 20;
// What a file name may take on the systems Belvox runs on, in bytes.
constexpr qsizetype MaxNameBytes = 255;

QString native(const QString &path)
{
    return QDir::toNativeSeparators(path);
}

// Text from a file, as a message can show it: control characters as "?", and not too long.
QString shown(const QString &text)
{
    QString out;
    for (const QChar c : text)
        out += c.isPrint() ? c : QLatin1Char('?');
    // Kept to 80 characters: a longer text becomes its first 77 characters and "...", which is 80
    // again.
    return out.size() > 80 ? out.left(77) + QStringLiteral("...") : out;
}

QString shownBytes(QByteArrayView bytes)
{
    QString out;
    // Only printable ASCII passes. Any byte from 0x80 up becomes "?", whether char is signed
    // (negative, so below 0x20) or unsigned (not below 0x7f).
    for (const char c : bytes)
        out += c >= 0x20 && c < 0x7f ? QLatin1Char(c) : QLatin1Char('?');
    return out;
}

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

// A decimal number of at most maxDigits digits, blanks around it allowed.
std::optional<qint64> number(const QString &line, int maxDigits)
{
    const QString text = line.trimmed();
    // The digit cap bounds the value, so the sum cannot overflow. readLayout allows 9 digits for
    // the count (at most 999,999,999) and 18 for a size, which stays below the qint64 limit of
    // about 9.2e18. A sign or an inner blank fails the digit test.
    if (text.isEmpty() || text.size() > maxDigits)
        return std::nullopt;
    qint64 value = 0;
    for (const QChar c : text) {
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return std::nullopt;
        value = value * 10 + (c.unicode() - '0');
    }
    return value;
}

// The Chinese 8-bit code page the header is written in. GB18030 holds GBK and GB2312, so
// the programs that read these files with a GBK code page read what is written here, and it
// can say every name.
const char *const kHeaderCodePage = "GB18030";

#ifdef Q_OS_UNIX
// The C library's converter, where Qt has no GB18030 of its own (a Qt built without ICU).
std::optional<QByteArray> iconvConvert(const char *to, const char *from, QByteArrayView bytes)
{
    const iconv_t cd = ::iconv_open(to, from);
    if (cd == iconv_t(-1))
        return std::nullopt;
    // Room for four output bytes per input byte, plus 16. If iconv runs out of room, input is left
    // over and the inLeft check refuses the result.
    QByteArray out(bytes.size() * 4 + 16, Qt::Uninitialized);
    // iconv takes a non-const input pointer, but it only advances it and reads through it.
    char *in = const_cast<char *>(bytes.data());
    size_t inLeft = size_t(bytes.size());
    char *outAt = out.data();
    size_t outLeft = size_t(out.size());
    const size_t converted = ::iconv(cd, &in, &inLeft, &outAt, &outLeft);
    ::iconv_close(cd);
    if (converted == size_t(-1) || inLeft != 0)
        return std::nullopt;
    // outLeft is the room iconv did not use, so this cuts the buffer down to the bytes written.
    out.truncate(out.size() - qsizetype(outLeft));
    return out;
}
#endif

std::optional<QByteArray> encodeForHeader(const QString &text)
{
    // Stateless: each call converts the whole text on its own. hasError is set when a character
    // has no form in the code page, and the name is then treated as unwritable.
    QStringEncoder encoder(kHeaderCodePage, QStringEncoder::Flag::Stateless);
    if (encoder.isValid()) {
        QByteArray bytes = encoder.encode(text);
        if (encoder.hasError())
            return std::nullopt;
        return bytes;
    }
#ifdef Q_OS_UNIX
    // Without Qt's converter, the text goes through UTF-8 to iconv. On other systems no name can
    // then be encoded, so planWrite refuses every list that has songs.
    return iconvConvert(kHeaderCodePage, "UTF-8", text.toUtf8());
#else
    return std::nullopt;
#endif
}

std::optional<QString> decodeCodePage(QByteArrayView bytes)
{
    QStringDecoder decoder(kHeaderCodePage, QStringDecoder::Flag::Stateless);
    if (decoder.isValid()) {
        QString text = decoder.decode(bytes);
        if (decoder.hasError())
            return std::nullopt;
        return text;
    }
#ifdef Q_OS_UNIX
    // The same fallback in reverse: code-page bytes go to UTF-8 through iconv, then into a
    // QString.
    if (const std::optional<QByteArray> utf8 = iconvConvert("UTF-8", kHeaderCodePage, bytes))
        return QString::fromUtf8(*utf8);
#endif
    return std::nullopt;
}

// The header's text: the Chinese 8-bit code page as this program writes it and the programs
// that exchange these files do, or UTF-8 as earlier versions of this program wrote it. UTF-8
// is tried first: a name in the code page is hardly ever valid UTF-8, while UTF-8 often reads
// as some other text in the code page.
QString decodeHeader(QByteArrayView bytes)
{
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = utf8.decode(bytes);
    if (!utf8.hasError())
        return text;
    if (const std::optional<QString> decoded = decodeCodePage(bytes))
        return *decoded;
    // Latin-1 maps every byte to a character, so a header in neither encoding still yields text,
    // and readLayout's line checks decide whether it is usable.
    return QString::fromLatin1(bytes);
}

// Lines ended by CR LF, CR or LF; an end at the very end makes no empty last line.
QStringList splitLines(const QString &text)
{
    QStringList lines;
    qsizetype begin = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (c != QLatin1Char('\r') && c != QLatin1Char('\n'))
            continue;
        lines.append(text.mid(begin, i - begin));
        // CR LF counts as one line end: "a\r\nb\n" gives "a" and "b", while "a\n\nb" keeps the
        // empty middle line.
        if (c == QLatin1Char('\r') && i + 1 < text.size() && text.at(i + 1) == QLatin1Char('\n'))
            ++i;
        begin = i + 1;
    }
    // Text after the last line end forms a final line that has no ending.
    if (begin < text.size())
        lines.append(text.mid(begin));
    return lines;
}

QString cannotWrite(const QString &path, const QString &why)
{
    return QStringLiteral("无法写入文件“%1”：%2").arg(native(path), why);
}

} // namespace

QByteArray lengthField(qint64 headerLength)
{
    // Digits are padded with "a" up to four bytes: 16 gives "16aa" and 9999 gives "9999".
    // planWrite keeps the header at or under MaxHeaderLength, so the number never needs more than
    // four digits.
    QByteArray field = QByteArray::number(headerLength);
    while (field.size() < LengthFieldSize)
        field.append('a');
    return field;
}

std::optional<QByteArray> headerText(const QList<std::pair<QString, qint64>> &songs)
{
    // Worked example: one song "a.mp3" of 1234 bytes gives "1\r\n" (3 bytes) + "a.mp3\r\n" (7) +
    // "1234\r\n" (6) = 16 bytes, whose length field is "16aa".
    QByteArray header = QByteArray::number(songs.size()) + "\r\n";
    for (const auto &[name, size] : songs) {
        const std::optional<QByteArray> encoded = encodeForHeader(name);
        if (!encoded)
            return std::nullopt;
        header += *encoded + "\r\n";
        header += QByteArray::number(size) + "\r\n";
    }
    return header;
}

std::optional<QString> unpackName(const QString &stored)
{
    // lastIndexOf gives -1 when neither separator occurs, so mid(0) keeps the whole text.
    // "songs\\a.mp3" and "x/a.mp3" both give "a.mp3", and "x/" gives an empty name, which is
    // refused.
    const qsizetype cut =
        qMax(stored.lastIndexOf(QLatin1Char('/')), stored.lastIndexOf(QLatin1Char('\\')));
    const QString name = stored.mid(cut + 1);
    // The limit is in UTF-8 bytes, not characters: a name of 100 common Chinese characters is 300
    // bytes and is refused.
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String("..") ||
        name.contains(QChar(0)) || name.toUtf8().size() > MaxNameBytes)
        return std::nullopt;
    return name;
}

Result<Layout> readLayout(QByteArrayView start, qint64 fileSize)
{
    // Both the file itself and the bytes handed in must hold the four length bytes.
    if (fileSize < LengthFieldSize || start.size() < LengthFieldSize)
        return Failure{QStringLiteral("文件不足 4 个字节，没有长度字段")};
    const QByteArrayView field = start.first(LengthFieldSize);
    qsizetype digits = 0;
    // The field must be digits followed only by "a". "16aa" and "1234" pass; "a16a" (no leading
    // digit) and "1a6a" (a digit after the padding) are refused.
    while (digits < LengthFieldSize && isDigit(field.at(digits)))
        ++digits;
    bool filled = digits > 0;
    for (qsizetype i = digits; i < LengthFieldSize; ++i)
        filled = filled && field.at(i) == 'a';
    if (!filled)
        return Failure{QStringLiteral("文件开头的长度字段“%1”不是数字").arg(shownBytes(field))};

    Layout layout;
    layout.headerLength = field.first(digits).toLongLong();
    const qint64 songsStart = LengthFieldSize + layout.headerLength;
    // The header must lie within both the file and the bytes given. planUnpack reads
    // LengthFieldSize + MaxHeaderLength bytes, enough for any header the field can describe.
    if (songsStart > fileSize || songsStart > start.size()) {
        return Failure{QStringLiteral("头部长 %1 字节，超出了文件的末尾").arg(layout.headerLength)};
    }
    const QStringList lines =
        splitLines(decodeHeader(start.sliced(LengthFieldSize, layout.headerLength)));
    // lines.value(0) is an empty string when there are no lines, which number() refuses. The
    // emptiness check below only chooses which message is shown.
    const std::optional<qint64> count = number(lines.value(0), 9);
    if (lines.isEmpty())
        return Failure{QStringLiteral("头部是空的，没有歌曲数")};
    if (!count)
        return Failure{QStringLiteral("头部第 1 行“%1”不是歌曲数").arg(shown(lines.at(0)))};
    // One line holds the count, then each song takes a name line and a size line, so 3 songs need
    // 7 lines. Lines beyond that are never read.
    const qint64 needed = 2 * *count + 1;
    if (lines.size() < needed) {
        return Failure{QStringLiteral("头部只有 %1 行，%2 首歌曲需要 %3 行")
                           .arg(lines.size())
                           .arg(*count)
                           .arg(needed)};
    }

    qint64 offset = songsStart;
    // Offsets follow from the sizes in order. With a 16-byte header, the first song starts at 20,
    // and a song after a 1234-byte one starts at 1254.
    for (qint64 k = 0; k < *count; ++k) {
        const QString &stored = lines.at(1 + 2 * k);
        const QString &sizeLine = lines.at(2 + 2 * k);
        const std::optional<qint64> size = number(sizeLine, 18);
        if (!size) {
            return Failure{
                QStringLiteral("头部第 %1 行“%2”不是文件大小").arg(3 + 2 * k).arg(shown(sizeLine))};
        }
        // Written as a subtraction so that offset + size is never formed. offset stays at or under
        // fileSize because every earlier size passed this same check.
        if (*size > fileSize - offset) {
            return Failure{QStringLiteral("第 %1 首歌曲“%2”有 %3 字节，超出了文件的末尾")
                               .arg(k + 1)
                               .arg(shown(stored))
                               .arg(*size)};
        }
        const std::optional<QString> name = unpackName(stored);
        if (!name) {
            return Failure{
                QStringLiteral("第 %1 首歌曲的文件名“%2”不能使用").arg(k + 1).arg(shown(stored))};
        }
        layout.songs.append({*name, *size, offset});
        offset += *size;
    }
    return layout;
}

qint64 WritePlan::totalBytes() const
{
    // Counts every byte writeTemporary writes: the four length bytes, the header and each measured
    // song size. The last progress report reaches exactly this total.
    qint64 total = LengthFieldSize + header.size();
    for (const qint64 size : sizes)
        total += size;
    return total;
}

Result<WritePlan> planWrite(const QString &target, const QStringList &songs)
{
    WritePlan plan;
    plan.target = target;
    plan.songs = songs;
    QList<std::pair<QString, qint64>> entries;
    entries.reserve(songs.size());
    for (const QString &path : songs) {
        const QFileInfo info(path);
        QFile song(path);
        // An existing folder or other non-file gets its own message before open() is tried; a path
        // that does not exist fails at open().
        if (info.exists() && !info.isFile()) {
            return Failure{
                QStringLiteral("无法打开歌曲文件“%1”：这不是一个文件").arg(native(path))};
        }
        if (!song.open(QIODevice::ReadOnly)) {
            return Failure{
                QStringLiteral("无法打开歌曲文件“%1”：%2").arg(native(path), song.errorString())};
        }
        const QString name = info.fileName();
        // A CR or LF in a name would start a new header line and shift every line after it.
        if (name.contains(QLatin1Char('\r')) || name.contains(QLatin1Char('\n'))) {
            return Failure{QStringLiteral("歌曲文件名中有换行符，不能写入歌曲列表文件：%1")
                               .arg(shown(native(path)))};
        }
        if (!encodeForHeader(name)) {
            return Failure{QStringLiteral("歌曲文件名中有无法保存的字符，不能写入歌曲列表文件：%1")
                               .arg(shown(native(path)))};
        }
        // This one measured size goes both into the header and into sizes, which writeTemporary
        // checks against the file again.
        entries.append({name, song.size()});
        plan.sizes.append(song.size());
    }
    // Every name passed encodeForHeader above, so headerText has a value here.
    plan.header = *headerText(entries);
    // The check comes after the header is built because its length depends on each encoded name
    // and size; the four-byte field can state at most 9999.
    if (plan.header.size() > MaxHeaderLength) {
        return Failure{QStringLiteral("列表中的歌曲太多或文件名太长：歌曲列表文件的头部要 %1 "
                                      "字节，超过了 %2 字节的上限，无法保存。请减少歌曲后再保存。")
                           .arg(plan.header.size())
                           .arg(MaxHeaderLength)};
    }
    return plan;
}

Result<void> writeTemporary(const WritePlan &plan, DurableFile &file, const WorkProgress &progress)
{
    // fail cancels the temporary file before returning the message. cannot logs the step's own
    // error and gives the operator the system error for the target path.
    const auto fail = [&file](const QString &message) {
        file.cancel();
        return Failure{message};
    };
    const auto cannot = [&file, &plan](const Result<void> &step) {
        qCWarning(lcSongListFile).noquote() << step.error();
        return Failure{cannotWrite(plan.target, file.systemError())};
    };
    if (Result<void> opened = file.open(); !opened)
        return cannot(opened);
    const QByteArray head = lengthField(plan.header.size()) + plan.header;
    if (Result<void> written = file.write(head); !written)
        return cannot(written);
    const qint64 total = plan.totalBytes();
    // Progress starts past the length field and header, in the same units as totalBytes.
    qint64 done = head.size();
    progress.tell(done, total);

    QByteArray buffer(CopySlice, Qt::Uninitialized);
    for (qsizetype i = 0; i < plan.songs.size(); ++i) {
        const QString &path = plan.songs.at(i);
        QFile song(path);
        if (!song.open(QIODevice::ReadOnly)) {
            return fail(
                QStringLiteral("无法打开歌曲文件“%1”：%2").arg(native(path), song.errorString()));
        }
        const QString changed =
            QStringLiteral("歌曲文件“%1”在保存的过程中被改动了，请重新保存。").arg(native(path));
        // The header already states the size measured in planWrite, so a song that grew or shrank
        // is refused. A read that returns nothing before that size is reached is treated as the
        // same change.
        if (song.size() != plan.sizes.at(i))
            return fail(changed);
        for (qint64 left = plan.sizes.at(i); left > 0;) {
            // Cancellation is checked before each slice, so a stop takes effect within one slice
            // of 1 MiB.
            if (progress.isCancelled())
                return fail(QStringLiteral("保存已取消"));
            const qint64 n = song.read(buffer.data(), qMin(left, CopySlice));
            if (n <= 0)
                return fail(changed);
            if (Result<void> written = file.write(buffer.constData(), n); !written)
                return cannot(written);
            left -= n;
            done += n;
            progress.tell(done, total);
        }
    }
    // Onto the disk here, on the writing thread, so that putting the file in place (on the
    // window's thread) has nothing left to wait for but a rename.
    if (Result<void> flushed = file.flush(); !flushed)
        return cannot(flushed);
    return {};
}

Result<void> putInPlace(DurableFile &file)
{
    // The detailed commit error goes to the log; the operator sees the system error for the file's
    // path.
    if (Result<void> committed = file.commit(); !committed) {
        qCWarning(lcSongListFile).noquote() << committed.error();
        return Failure{cannotWrite(file.path(), file.systemError())};
    }
    return {};
}

Result<void> write(const QString &target, const QStringList &songs, const WorkProgress &progress)
{
    const Result<WritePlan> plan = planWrite(target, songs);
    if (!plan)
        return Failure{plan.error()};
    DurableFile file(target);
    // Planning fails before any file is made. A failed temporary write leaves the target as it
    // was, and only putInPlace replaces it.
    if (Result<void> written = writeTemporary(*plan, file, progress); !written)
        return written;
    return putInPlace(file);
}

qint64 UnpackPlan::totalBytes() const
{
    // Counts only the songs' bytes, unlike WritePlan::totalBytes, because unpack reports nothing
    // for the header and starts its progress at 0.
    qint64 total = 0;
    for (const StoredSong &song : songs)
        total += song.size;
    return total;
}

Result<UnpackPlan> planUnpack(const QString &source, const QString &folder)
{
    QFile file(source);
    if (!file.open(QIODevice::ReadOnly)) {
        return Failure{
            QStringLiteral("无法打开文件“%1”：%2").arg(native(source), file.errorString())};
    }
    if (!QFileInfo(folder).isDir())
        return Failure{QStringLiteral("文件夹“%1”不存在").arg(native(folder))};
    // Reads at most 10003 bytes (4 + 9999), enough for any header. A smaller file gives fewer
    // bytes, and readLayout judges them against file.size().
    const QByteArray start = file.read(LengthFieldSize + MaxHeaderLength);
    const Result<Layout> layout = readLayout(start, file.size());
    if (!layout) {
        return Failure{
            QStringLiteral("“%1”不是有效的歌曲列表文件：%2").arg(native(source), layout.error())};
    }
    UnpackPlan plan{source, folder, layout->songs};
    const QDir dir(folder);
    for (const StoredSong &song : std::as_const(plan.songs)) {
        const QFileInfo there(dir.filePath(song.name));
        // A real folder with a song's name could not be replaced by a file. A link to a folder
        // passes, since unpack replaces the link itself.
        if (there.isDir() && !there.isSymLink()) {
            return Failure{QStringLiteral("文件夹“%1”中已有一个名为“%2”的文件夹，无法解压。")
                               .arg(native(folder), song.name)};
        }
    }
    return plan;
}

Result<int> unpack(const UnpackPlan &plan, const WorkProgress &progress)
{
    QFile in(plan.source);
    if (!in.open(QIODevice::ReadOnly)) {
        return Failure{
            QStringLiteral("无法打开文件“%1”：%2").arg(native(plan.source), in.errorString())};
    }
    const QDir dir(plan.folder);
    const qint64 total = plan.totalBytes();
    qint64 done = 0;
    int written = 0;
    // Once some songs are written, a failure message adds how many, so the operator knows the
    // folder already holds them.
    const auto fail = [&written](const QString &message) {
        return Failure{written == 0
                           ? message
                           : QStringLiteral("%1\n（已解压 %2 首歌曲）").arg(message).arg(written)};
    };
    const QString changed =
        QStringLiteral("文件“%1”在解压的过程中被改动了").arg(native(plan.source));
    progress.tell(0, total);
    QByteArray buffer(CopySlice, Qt::Uninitialized);
    for (const StoredSong &song : plan.songs) {
        const QString path = dir.filePath(song.name);
        // A link of that name is replaced, so that nothing lands where it points.
        DurableFile out(path);
        const auto cannot = [&](const Result<void> &step) {
            qCWarning(lcSongListFile).noquote() << step.error();
            return fail(cannotWrite(path, out.systemError()));
        };
        if (Result<void> opened = out.open(); !opened)
            return cannot(opened);
        // Each song is read from its own offset in the layout. A failed seek is taken to mean the
        // file changed after planning.
        if (!in.seek(song.offset))
            return fail(changed);
        for (qint64 left = song.size; left > 0;) {
            if (progress.isCancelled())
                return fail(QStringLiteral("解压已取消"));
            const qint64 n = in.read(buffer.data(), qMin(left, CopySlice));
            if (n <= 0)
                return fail(changed);
            if (Result<void> put = out.write(buffer.constData(), n); !put)
                return cannot(put);
            left -= n;
            done += n;
            progress.tell(done, total);
        }
        // The song appears under its name only on commit, and written counts only committed songs;
        // a song stopped part way is not counted.
        if (Result<void> committed = out.commit(); !committed)
            return cannot(committed);
        ++written;
    }
    qCDebug(lcSongListFile) << "unpacked" << written << "songs from" << plan.source;
    return written;
}

} // namespace belvox::SongListFile
