/*
 * Reads an iCalendar file into the days that its all-day events cover within a from–until range,
 * and lists timed events separately. parse() converts the bytes to UTF-8 (from GB18030 when they
 * are not valid UTF-8), checks the header and has libical parse the text with errors made
 * non-fatal. Reader then walks each VCALENDAR's VEVENTs and refuses the whole file at the first
 * line libical could not read. Overrides with a RECURRENCE-ID are collected first, so their series
 * skip the dates they replace. Each event is then taken: cancelled events are counted, timed
 * events listed, and all-day events expanded through RRULE and RDATE, minus EXDATE, over their
 * length in days.
 */
#include "IcalCalendarReader.h"

#include <QFile>
#include <QHash>
#include <QLoggingCategory>
#include <QRegularExpression>
#include <QSet>
#include <QStringDecoder>

#include <libical/ical.h>

#include <memory>

Q_LOGGING_CATEGORY(lcCalendar, "belvox.calendar")

namespace belvox {

namespace {

// A repetition that never ends is cut at the last day asked for; this many steps at most, for
// a rule that never reaches it (each step is one instance).
constexpr int kMaxRecurrenceSteps = 100000;

// Lets unique_ptr free the libical tree and iterators on every return path.
struct ComponentDeleter
{
    void operator()(icalcomponent *c) const { icalcomponent_free(c); }
};
using ComponentPtr = std::unique_ptr<icalcomponent, ComponentDeleter>;

struct IteratorDeleter
{
    void operator()(icalrecur_iterator *i) const { icalrecur_iterator_free(i); }
};

QDate dateOf(const icaltimetype &t)
{
    // Uses only the date fields; the time of day and any time zone are dropped.
    return QDate(t.year, t.month, t.day);
}

QString summaryOf(icalcomponent *event)
{
    const char *summary = icalcomponent_get_summary(event);
    // simplified() collapses runs of whitespace; a missing or blank summary becomes a fixed
    // placeholder title.
    const QString text = summary ? QString::fromUtf8(summary).simplified() : QString();
    return text.isEmpty() ? QStringLiteral("（无标题）") : text;
}

// The file's text as UTF-8: UTF-8 (a byte-order mark is dropped), else GB18030.
std::optional<QByteArray> asUtf8(QByteArray bytes, QString *encoding)
{
    // The mark is removed before either decoding, so it never reaches libical.
    if (bytes.startsWith("\xEF\xBB\xBF"))
        bytes.remove(0, 3);
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    // Only validity matters here: the decoded text is unused, and valid input is returned byte for
    // byte.
    const QString asUtf8 = utf8.decode(bytes);
    if (!utf8.hasError()) {
        *encoding = QStringLiteral("UTF-8");
        return bytes;
    }
    QStringDecoder gb18030("GB18030", QStringDecoder::Flag::Stateless);
    // Fails when this Qt build has no GB18030 codec.
    if (!gb18030.isValid())
        return std::nullopt;
    const QString text = gb18030.decode(bytes);
    if (gb18030.hasError())
        return std::nullopt;
    *encoding = QStringLiteral("GB18030");
    // Re-encoded so that libical always receives UTF-8.
    return text.toUtf8();
}

// The first line of a component that libical could not read (it keeps such lines as
// X-LIC-ERROR properties), as the file has it; empty when there is none.
QString unreadableLine(icalcomponent *component, QString *cause)
{
    icalproperty *error = icalcomponent_get_first_property(component, ICAL_XLICERROR_PROPERTY);
    if (!error)
        return {};
    const QString text = QString::fromUtf8(icalproperty_get_xlicerror(error));
    *cause = text;
    // "Can't parse as DATE value in DTSTART property. Removing entire property: 2024100",
    // "Got a data line, but could not find a property name ...: FOO"
    static const QRegularExpression property(QStringLiteral(R"(in (\S+) property)"));
    // For example, the first sample text matches DTSTART, and after its last ": " comes 2024100,
    // giving "DTSTART:2024100". Without a property match only the text after the colon is
    // returned; without a colon, the whole message.
    const QRegularExpressionMatch m = property.match(text);
    const qsizetype colon = text.lastIndexOf(QStringLiteral(": "));
    const QString raw = colon >= 0 ? text.mid(colon + 2).trimmed() : text;
    return m.hasMatch() ? m.captured(1) + QLatin1Char(':') + raw : raw;
}

class Reader
{
public:
    Reader(const QDate &from, const QDate &until) : m_from(from), m_until(until) {}

    Result<CalendarDays> read(icalcomponent *root)
    {
        QList<icalcomponent *> calendars;
        // The root is either a single VCALENDAR or a wrapper holding several; both are walked.
        if (icalcomponent_isa(root) == ICAL_VCALENDAR_COMPONENT) {
            calendars << root;
        } else {
            for (icalcomponent *c =
                     icalcomponent_get_first_component(root, ICAL_VCALENDAR_COMPONENT);
                 c; c = icalcomponent_get_next_component(root, ICAL_VCALENDAR_COMPONENT))
                calendars << c;
        }
        if (calendars.isEmpty())
            return Failure{QStringLiteral("这不是日历文件（没有 BEGIN:VCALENDAR）")};

        QList<icalcomponent *> events;
        for (icalcomponent *calendar : calendars) {
            QString cause;
            // The calendar's own properties are checked before its events; any unreadable line
            // refuses the whole file.
            if (const QString line = unreadableLine(calendar, &cause); !line.isEmpty())
                return unreadable(QStringLiteral("日历"), line, cause);
            for (icalcomponent *e =
                     icalcomponent_get_first_component(calendar, ICAL_VEVENT_COMPONENT);
                 e; e = icalcomponent_get_next_component(calendar, ICAL_VEVENT_COMPONENT)) {
                if (const QString line = unreadableLine(e, &cause); !line.isEmpty())
                    return unreadable(QStringLiteral("事件“%1”").arg(summaryOf(e)), line, cause);
                events << e;
            }
        }

        // Instances moved or changed (RECURRENCE-ID) replace the instance of their series.
        QHash<QString, QSet<QDate>> replaced;
        // Keyed by UID and matched by date only, so an override removes the series instance on the
        // same day.
        for (icalcomponent *e : std::as_const(events)) {
            const icaltimetype id = icalcomponent_get_recurrenceid(e);
            if (!icaltime_is_null_time(id))
                replaced[uidOf(e)].insert(dateOf(id));
        }
        for (icalcomponent *e : std::as_const(events)) {
            // Overrides are taken as single events: they get no replaced dates, no expansion and
            // no EXDATE.
            const bool instance = !icaltime_is_null_time(icalcomponent_get_recurrenceid(e));
            if (Result<void> taken =
                    take(e, instance ? QSet<QDate>() : replaced.value(uidOf(e)), !instance);
                !taken)
                return Failure{taken.error()};
        }
        // Counts distinct days, because the set ignores duplicates.
        m_days.outside = int(m_outside.size());
        return m_days;
    }

private:
    static QString uidOf(icalcomponent *e)
    {
        const char *uid = icalcomponent_get_uid(e);
        // Events without a UID all share the empty key.
        return uid ? QString::fromUtf8(uid) : QString();
    }

    static Failure unreadable(const QString &where, const QString &line, const QString &cause)
    {
        qCWarning(lcCalendar).noquote() << "a line of the calendar cannot be read:" << cause;
        return Failure{
            QStringLiteral("日历文件格式不对：%1中有一行无法读取（%2）").arg(where, line)};
    }

    Result<void> take(icalcomponent *event, const QSet<QDate> &replacedInstances, bool series)
    {
        const QString summary = summaryOf(event);
        // A cancelled override still removes its date from its series, because replaced was built
        // beforehand, so that day ends up with no event at all.
        if (icalcomponent_get_status(event) == ICAL_STATUS_CANCELLED) {
            ++m_days.cancelled;
            return {};
        }
        const icaltimetype start = icalcomponent_get_dtstart(event);
        if (icaltime_is_null_time(start) || !dateOf(start).isValid())
            return Failure{QStringLiteral("日历文件格式不对：事件“%1”没有开始日期").arg(summary)};
        const bool repeats =
            series && (icalcomponent_get_first_property(event, ICAL_RRULE_PROPERTY) ||
                       icalcomponent_get_first_property(event, ICAL_RDATE_PROPERTY));
        // A timed event is listed once at its first start; its rule only sets the repeats flag. A
        // UTC time is converted to local time, and any other time is read as written, as local
        // time.
        if (!start.is_date) {
            QDateTime at(dateOf(start), QTime(start.hour, start.minute, start.second));
            if (icaltime_is_utc(start))
                at = QDateTime(at.date(), at.time(), Qt::UTC).toLocalTime();
            m_days.timed.append({summary, at, repeats});
            return {};
        }

        const Result<int> length = lengthInDays(event, start, summary);
        if (!length)
            return Failure{length.error()};

        // The DTSTART day always comes first. Duplicate starts do no harm, because addDay keeps a
        // day's first summary and m_outside is a set.
        QList<QDate> starts{dateOf(start)};
        if (series) {
            if (Result<void> expanded = expand(event, start, summary, &starts); !expanded)
                return expanded;
        }
        // Adds the EXDATE days to the override days; the DTSTART day itself can be excluded as
        // well.
        QSet<QDate> excluded = replacedInstances;
        if (series) {
            for (icalproperty *p = icalcomponent_get_first_property(event, ICAL_EXDATE_PROPERTY); p;
                 p = icalcomponent_get_next_property(event, ICAL_EXDATE_PROPERTY))
                excluded.insert(dateOf(icalproperty_get_exdate(p)));
        }
        for (const QDate &first : std::as_const(starts)) {
            if (excluded.contains(first))
                continue;
            // An event 3 days long starting on day d fills d, d+1 and d+2.
            for (int i = 0; i < *length; ++i)
                addDay(first.addDays(i), summary);
        }
        return {};
    }

    // How many days an all-day event covers: DTEND is the day after its last day; DURATION
    // counts days and weeks; neither: the one day.
    static Result<int> lengthInDays(icalcomponent *event, const icaltimetype &start,
                                    const QString &summary)
    {
        if (icalproperty *end = icalcomponent_get_first_property(event, ICAL_DTEND_PROPERTY)) {
            const QDate last = dateOf(icalproperty_get_dtend(end));
            // For example, DTSTART on the 10th with DTEND on the 12th gives 2 days (the 10th and
            // 11th); a DTEND equal to DTSTART gives 0, which is raised to 1.
            const qint64 days = dateOf(start).daysTo(last);
            if (!last.isValid() || days < 0)
                return Failure{QStringLiteral("日历文件格式不对：事件“%1”的结束日期早于开始日期")
                                   .arg(summary)};
            return int(std::max<qint64>(1, days));
        }
        if (icalproperty *d = icalcomponent_get_first_property(event, ICAL_DURATION_PROPERTY)) {
            const icaldurationtype duration = icalproperty_get_duration(d);
            if (duration.is_neg)
                return Failure{
                    QStringLiteral("日历文件格式不对：事件“%1”的持续时间是负的").arg(summary)};
            // Hours and minutes are ignored: P1W2D gives 9 days, and PT5H gives 1.
            return int(std::max<unsigned>(1, duration.days + 7 * duration.weeks));
        }
        return 1;
    }

    Result<void> expand(icalcomponent *event, const icaltimetype &start, const QString &summary,
                        QList<QDate> *starts)
    {
        for (icalproperty *p = icalcomponent_get_first_property(event, ICAL_RRULE_PROPERTY); p;
             p = icalcomponent_get_next_property(event, ICAL_RRULE_PROPERTY)) {
            // Each RRULE is expanded on its own, starting from DTSTART.
            const std::unique_ptr<icalrecur_iterator, IteratorDeleter> it(
                icalrecur_iterator_new(icalproperty_get_rrule(p), start));
            if (!it)
                return Failure{
                    QStringLiteral("日历文件格式不对：事件“%1”的重复规则无法使用").arg(summary)};
            for (int step = 0; step < kMaxRecurrenceSteps; ++step) {
                const icaltimetype next = icalrecur_iterator_next(it.get());
                // A null time means the rule has run out, for example through COUNT or UNTIL.
                if (icaltime_is_null_time(next))
                    break;
                const QDate day = dateOf(next);
                // Stops once past the range. Earlier instances are still collected, and later land
                // in m_outside.
                if (!day.isValid() || day > m_until)
                    break;
                starts->append(day);
            }
        }
        for (icalproperty *p = icalcomponent_get_first_property(event, ICAL_RDATE_PROPERTY); p;
             p = icalcomponent_get_next_property(event, ICAL_RDATE_PROPERTY)) {
            const icaldatetimeperiodtype rdate = icalproperty_get_rdate(p);
            // An RDATE is either a single time or a period; for a period, its start is used.
            const icaltimetype t =
                icaltime_is_null_time(rdate.time) ? rdate.period.start : rdate.time;
            if (!icaltime_is_null_time(t))
                starts->append(dateOf(t));
        }
        return {};
    }

    void addDay(const QDate &day, const QString &summary)
    {
        if (day < m_from || day > m_until) {
            m_outside.insert(day);
            return;
        }
        // The first event to claim a day keeps it; summaries of later events for that day are
        // dropped.
        if (!m_days.days.contains(day))
            m_days.days.insert(day, summary);
    }

    QDate m_from, m_until;
    CalendarDays m_days;
    QSet<QDate> m_outside;
};

} // namespace

Result<CalendarDays> IcalCalendarReader::read(const QString &path, const QDate &from,
                                              const QDate &until)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        // The details go to the log; the caller gets only a general message.
        qCWarning(lcCalendar).noquote() << "cannot open" << path << "-" << file.errorString();
        return Failure{QStringLiteral("日历文件无法打开")};
    }
    // Checked before reading, so an oversized file is never loaded into memory.
    if (file.size() > MaxFileBytes)
        return Failure{QStringLiteral("日历文件太大（超过 16 MB），不像是学校的日历")};
    return parse(file.readAll(), from, until);
}

Result<CalendarDays> IcalCalendarReader::parse(const QByteArray &bytes, const QDate &from,
                                               const QDate &until)
{
    QString encoding;
    const std::optional<QByteArray> text = asUtf8(bytes, &encoding);
    if (!text)
        return Failure{QStringLiteral("日历文件的文字编码无法识别（应为 UTF-8 或 GB18030）")};
    // Leading whitespace and letter case are ignored; 15 is the length of BEGIN:VCALENDAR.
    if (!text->trimmed().left(15).toUpper().startsWith("BEGIN:VCALENDAR"))
        return Failure{QStringLiteral("这不是日历文件（.ics 文件应以 BEGIN:VCALENDAR 开头）")};
    // A line libical cannot read becomes an X-LIC-ERROR property of its component, and the
    // whole file is refused; never an abort.
    icalerror_set_errors_are_fatal(0);
    const ComponentPtr root(icalparser_parse_string(text->constData()));
    if (!root)
        return Failure{QStringLiteral("日历文件不完整或格式不对（缺少 END:VCALENDAR）")};
    Result<CalendarDays> days = Reader(from, until).read(root.get());
    // The encoding is recorded only for a successful read.
    if (days)
        days->encoding = encoding;
    return days;
}

} // namespace belvox
