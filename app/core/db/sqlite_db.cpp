// RAII wrappers over the SQLite C API (connection, statement, row); every failure becomes SqliteError with SQLite's
// extended result code.
#include "core/db/sqlite_db.h"

#include <QStringDecoder>

#include <utility>

namespace mivra {

namespace {

// SQLite counts every allocation under one process-wide lock unless told not to; the count is never read here, and
// the search's parallel read connections would queue on that lock for each page they load (about ten times slower
// than on a single connection). Set before SQLite's first use in the process: it is refused once SQLite runs.
const bool kAllocationsUncounted = sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0) == SQLITE_OK;

}  // namespace

bool allocationsUncounted() {
    return kAllocationsUncounted;
}

// Static because the constructor calls it while building the Error base, before the object's own
// members exist. The message "disk full" with code 13 becomes "disk full (code 13)".
std::string SqliteError::describe(int extendedCode, const std::string& message) {
    return message + " (code " + std::to_string(extendedCode) + ")";
}

SqliteError::SqliteError(int extendedCode, const std::string& message)
    : Error(describe(extendedCode, message)), m_extendedCode(extendedCode) {}

Db::~Db() {
    close();
}

// Any earlier connection is closed first, so the same object can be reopened. m_handle is assigned
// only after success, so a failed open leaves the object closed.
void Db::open(const QString& path, int flags) {
    close();
    sqlite3* handle = nullptr;
    const QByteArray file = path.toUtf8();
    const int rc = sqlite3_open_v2(file.constData(), &handle, flags, nullptr);
    if (rc != SQLITE_OK) {
        // SQLite usually returns a handle even when opening fails, and that handle holds the
        // detailed error; it is null only when none could be allocated. Message and code are
        // copied out first because closing the handle frees them.
        const std::string message = handle ? sqlite3_errmsg(handle) : sqlite3_errstr(rc);
        const int code = handle ? sqlite3_extended_errcode(handle) : rc;
        sqlite3_close_v2(handle);
        throw SqliteError(code, "Could not open database " + file.toStdString() + ": " + message);
    }
    sqlite3_extended_result_codes(handle, 1);
    m_handle = handle;
    // The opening thread becomes the owner, and handle() compares every later caller with it.
    m_owner = std::this_thread::get_id();
}

void Db::close() {
    // Makes a second close() harmless: the destructor and open() both call it without checking.
    // The owner thread is not checked here, so close() does not throw.
    if (!m_handle) return;
    // close_v2: a statement still held somewhere keeps the connection alive until it is finalized, instead of failing.
    sqlite3_close_v2(m_handle);
    m_handle = nullptr;
}

// The gate for Db's own SQLite calls: it throws when the connection is closed or the caller is not
// the opening thread. throwLastError() and close() read m_handle directly instead, so that an
// error path does not raise a different error.
sqlite3* Db::handle() const {
    if (!m_handle) throw Error("Database connection is not open");
    if (m_owner != std::this_thread::get_id()) throw Error("Database connection used from another thread");
    return m_handle;
}

void Db::exec(std::string_view sql) {
    // sqlite3_exec needs a terminating NUL, which a string_view does not promise.
    const std::string text(sql);
    char* errorText = nullptr;
    const int rc = sqlite3_exec(handle(), text.c_str(), nullptr, nullptr, &errorText);
    if (rc != SQLITE_OK) {
        // SQLite may fail without providing a text, hence the fallback. The text is SQLite's
        // allocation, so it is copied and then released with sqlite3_free before the throw.
        const std::string message = errorText ? errorText : sqlite3_errstr(rc);
        sqlite3_free(errorText);
        throw SqliteError(sqlite3_extended_errcode(m_handle), message);
    }
}

void Db::execute(std::string_view sql, const DbParams& params) {
    Stmt stmt = prepare(sql);
    stmt.bindAll(params);
    // Rows are discarded, but stepping must reach the end for the statement to complete. If
    // bindAll() or step() throws, stmt's destructor still finalizes it.
    while (stmt.step()) {
    }
}

// Compiles only the first statement in `sql`, since no tail pointer is requested. Empty or
// comment-only text succeeds with a null statement, which isValid() reports as false. The returned
// Stmt keeps a pointer to this Db for its error reporting, so the Db must outlive its use.
Stmt Db::prepare(std::string_view sql) {
    sqlite3_stmt* stmt = nullptr;
    const int rc = sqlite3_prepare_v2(handle(), sql.data(), static_cast<int>(sql.size()), &stmt, nullptr);
    if (rc != SQLITE_OK) throwLastError(rc);
    return Stmt(*this, stmt);
}

// The count belongs to the latest completed INSERT, UPDATE or DELETE; other statements do not
// reset it, so read it straight after the change.
std::int64_t Db::changes() const {
    return sqlite3_changes64(handle());
}

std::int64_t Db::lastInsertRowId() const {
    return sqlite3_last_insert_rowid(handle());
}

// Autocommit is off between BEGIN and COMMIT or ROLLBACK. SQLite can also turn it back on by
// itself when an error rolls the transaction back, so callers can ask this after a failure.
bool Db::inTransaction() const {
    return sqlite3_get_autocommit(handle()) == 0;
}

void Db::throwLastError(int rc, std::string_view context) const {
    // rc and its generic text are the fallback; the connection's own error replaces both when it
    // has one. With context "bind" and an index out of range, the result reads "bind: <message>
    // (code 25)".
    int code = rc;
    std::string message = sqlite3_errstr(rc);
    if (m_handle && sqlite3_errcode(m_handle) != SQLITE_OK) {
        code = sqlite3_extended_errcode(m_handle);
        message = sqlite3_errmsg(m_handle);
    }
    if (!context.empty()) message = std::string(context) + ": " + message;
    throw SqliteError(code, message);
}

Stmt::~Stmt() {
    finalize();
}

// The source's pointer is set to null so that its destructor does not finalize the statement that
// now belongs here.
Stmt::Stmt(Stmt&& other) noexcept
    : m_db(other.m_db),
      m_stmt(std::exchange(other.m_stmt, nullptr)),
      m_columnsByName(std::move(other.m_columnsByName)) {}

Stmt& Stmt::operator=(Stmt&& other) noexcept {
    // Without this check, self-assignment would finalize the very statement it is meant to keep.
    if (this != &other) {
        finalize();
        m_db = other.m_db;
        m_stmt = std::exchange(other.m_stmt, nullptr);
        m_columnsByName = std::move(other.m_columnsByName);
    }
    return *this;
}

// Can be called repeatedly. The name cache goes too, because its indexes fit only this statement's
// columns. The result code is ignored: it would repeat the error of the last step.
void Stmt::finalize() {
    if (m_stmt) sqlite3_finalize(m_stmt);
    m_stmt = nullptr;
    m_columnsByName.clear();
}

// SQLite refuses to bind while an execution is under way, so call reset() between runs. The final
// branch takes QString, the one alternative left.
void Stmt::bind(int index, const DbValue& value) {
    int rc = SQLITE_OK;
    if (std::holds_alternative<std::nullptr_t>(value)) {
        rc = sqlite3_bind_null(m_stmt, index);
    } else if (const auto* i = std::get_if<std::int64_t>(&value)) {
        rc = sqlite3_bind_int64(m_stmt, index, *i);
    } else if (const auto* d = std::get_if<double>(&value)) {
        rc = sqlite3_bind_double(m_stmt, index, *d);
    } else {
        const QByteArray utf8 = std::get<QString>(value).toUtf8();
        // SQLITE_TRANSIENT makes SQLite copy the bytes, which is needed because utf8 dies at the
        // end of this block.
        rc = sqlite3_bind_text64(m_stmt, index, utf8.constData(), static_cast<sqlite3_uint64>(utf8.size()),
                                 SQLITE_TRANSIENT, SQLITE_UTF8);
    }
    if (rc != SQLITE_OK) m_db->throwLastError(rc, "bind");
}

void Stmt::bind(int index, std::int64_t value) {
    const int rc = sqlite3_bind_int64(m_stmt, index, value);
    if (rc != SQLITE_OK) m_db->throwLastError(rc, "bind");
}

// With firstIndex 3, two values go to parameters 3 and 4. A value too many throws from bind(); a
// parameter left out keeps its earlier binding, or NULL if it never had one.
void Stmt::bindAll(const DbParams& params, int firstIndex) {
    for (std::size_t i = 0; i < params.size(); ++i) bind(firstIndex + static_cast<int>(i), params[i]);
}

int Stmt::stepRaw() {
    return sqlite3_step(m_stmt);
}

bool Stmt::step() {
    const int rc = sqlite3_step(m_stmt);
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    // The error is read before the reset, which would replace it.
    try {
        m_db->throwLastError(rc);
    } catch (...) {
        // Leaves the statement ready to run again after the failure and ends its execution; the
        // rethrow passes on the SqliteError built above.
        sqlite3_reset(m_stmt);
        throw;
    }
}

void Stmt::reset() {
    sqlite3_reset(m_stmt);
}

int Stmt::columnCount() const {
    return sqlite3_column_count(m_stmt);
}

// The name map is filled on first use. emplace keeps the first of duplicate names, so "SELECT 1 AS
// id, 2 AS id" finds "id" at 0. The match is exact, including case, and -1 means no such column.
int Stmt::columnIndex(std::string_view name) const {
    if (m_columnsByName.empty()) {
        const int count = sqlite3_column_count(m_stmt);
        for (int i = 0; i < count; ++i) m_columnsByName.emplace(sqlite3_column_name(m_stmt, i), i);
    }
    const auto it = m_columnsByName.find(std::string(name));
    return it == m_columnsByName.end() ? -1 : it->second;
}

// Chooses by the type of the value in this row, not the column's declared type, so the alternative
// can change from row to row. Text and blobs both take the default branch.
DbValue Stmt::column(int index) const {
    switch (sqlite3_column_type(m_stmt, index)) {
        case SQLITE_INTEGER:
            return static_cast<std::int64_t>(sqlite3_column_int64(m_stmt, index));
        case SQLITE_FLOAT:
            return sqlite3_column_double(m_stmt, index);
        case SQLITE_NULL:
            return nullptr;
        default:
            return columnText(index);
    }
}

// SQLite converts whatever is stored: NULL reads as 0 and the text '12abc' as 12. columnInteger()
// is the strict counterpart.
std::int64_t Stmt::columnInt(int index) const {
    return sqlite3_column_int64(m_stmt, index);
}

QString Stmt::columnText(int index) const {
    // The order matters: sqlite3_column_text may convert the value to UTF-8, and only then does
    // sqlite3_column_bytes give the length of that form. A NULL gives a null pointer and size 0,
    // hence an empty string.
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(m_stmt, index));
    const int size = sqlite3_column_bytes(m_stmt, index);
    // The text as stored: QString::fromUtf8 would drop a leading byte order mark (a file that starts with one).
    if (size >= 3 && text[0] == '\xEF' && text[1] == '\xBB' && text[2] == '\xBF') {
        // With this flag the decoder keeps the mark as a character: bytes EF BB BF 41 give U+FEFF
        // and "A", two characters.
        QStringDecoder decoder(QStringConverter::Utf8, QStringConverter::Flag::ConvertInitialBom);
        return decoder.decode(QByteArrayView(text, size));
    }
    return QString::fromUtf8(text, size);
}

bool Stmt::columnIsNull(int index) const {
    return sqlite3_column_type(m_stmt, index) == SQLITE_NULL;
}

// Turns the -1 of columnIndex() into an Error, because SQLite's column functions are undefined for
// an index out of range.
int Row::indexOf(std::string_view name) const {
    const int index = m_stmt.columnIndex(name);
    if (index < 0) throw Error("No column named " + std::string(name));
    return index;
}

DbValue Row::value(std::string_view name) const {
    return m_stmt.column(indexOf(name));
}

std::int64_t Stmt::columnInteger(int index, std::string_view name) const {
    // Goes through column() so that SQLite converts nothing: a stored 3.0 or '12' throws instead
    // of passing as an integer.
    const DbValue v = column(index);
    if (const auto* i = std::get_if<std::int64_t>(&v)) return *i;
    throw Error("Column " + std::string(name) + " is not an integer: " + dbValueToString(v).toStdString());
}

std::int64_t Row::integer(std::string_view name) const {
    return m_stmt.columnInteger(indexOf(name), name);
}

// Only a NULL value gives nullopt; a missing column still throws, from indexOf().
std::optional<std::int64_t> Row::optionalInteger(std::string_view name) const {
    const DbValue v = value(name);
    if (std::holds_alternative<std::nullptr_t>(v)) return std::nullopt;
    if (const auto* i = std::get_if<std::int64_t>(&v)) return *i;
    throw Error("Column " + std::string(name) + " is not an integer: " + dbValueToString(v).toStdString());
}

// Does not check the type: an integer 7 comes back as "7" and NULL as an empty string.
QString Row::text(std::string_view name) const {
    return m_stmt.columnText(indexOf(name));
}

QString dbValueToString(const DbValue& value) {
    if (std::holds_alternative<std::nullptr_t>(value)) return QStringLiteral("null");
    if (const auto* i = std::get_if<std::int64_t>(&value)) return QString::number(*i);
    // QString::number keeps six significant digits, so 0.123456789 becomes "0.123457"; this does
    // not round-trip.
    if (const auto* d = std::get_if<double>(&value)) return QString::number(*d);
    return std::get<QString>(value);
}

}  // namespace mivra
