#pragma once

// Thin RAII wrappers over the SQLite C API: one connection (`Db`), one prepared statement (`Stmt`) and by-name
// access to the current row (`Row`). Errors become `SqliteError` with SQLite's extended result code.

#include <sqlite3.h>

#include <QString>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <variant>
#include <vector>

#include "base/utils/error.h"

namespace mivra {

// A positional statement parameter or a column value.
using DbValue = std::variant<std::nullptr_t, std::int64_t, double, QString>;
using DbParams = std::vector<DbValue>;

// True when SQLite was set up, before its first use in the process, not to count allocations under its process-wide
// lock (parallel read connections would wait on it).
bool allocationsUncounted();

class SqliteError : public Error {
public:
    SqliteError(int extendedCode, const std::string& message);
    // The error's text: the message and the extended code, "<message> (code <n>)".
    static std::string describe(int extendedCode, const std::string& message);
    // The primary result code (SQLITE_BUSY, SQLITE_CONSTRAINT, ...).
    int code() const { return m_extendedCode & 0xff; }
    // The extended code, e.g. 1555 (SQLITE_CONSTRAINT_PRIMARYKEY).
    int extendedCode() const { return m_extendedCode; }

private:
    int m_extendedCode;
};

class Stmt;

// One connection. Used only by the thread that opened it: SQLite connections are not shared between threads here.
class Db {
public:
    Db() = default;
    ~Db();
    Db(const Db&) = delete;
    Db& operator=(const Db&) = delete;

    // sqlite3_open_v2 with `flags`; extended result codes are switched on so every error carries them.
    void open(const QString& path, int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
    void close();
    bool isOpen() const { return m_handle != nullptr; }

    sqlite3* handle() const;

    // Runs one or more statements without parameters.
    void exec(std::string_view sql);
    // Runs one statement with positional parameters, stepping it to its end.
    void execute(std::string_view sql, const DbParams& params = {});
    Stmt prepare(std::string_view sql);

    std::int64_t changes() const;
    std::int64_t lastInsertRowId() const;
    // Whether an explicit transaction is open on this connection.
    bool inTransaction() const;

    // Throws the connection's current error as a SqliteError (rc is used when the connection has none).
    [[noreturn]] void throwLastError(int rc, std::string_view context = {}) const;

private:
    sqlite3* m_handle = nullptr;
    std::thread::id m_owner;
};

class Row;

class Stmt {
public:
    Stmt() = default;
    Stmt(const Db& db, sqlite3_stmt* stmt) : m_db(&db), m_stmt(stmt) {}
    ~Stmt();
    Stmt(Stmt&& other) noexcept;
    Stmt& operator=(Stmt&& other) noexcept;
    Stmt(const Stmt&) = delete;
    Stmt& operator=(const Stmt&) = delete;

    bool isValid() const { return m_stmt != nullptr; }
    sqlite3_stmt* handle() const { return m_stmt; }

    // Parameters are 1-based, as in SQLite.
    void bind(int index, const DbValue& value);
    void bind(int index, std::int64_t value);
    void bindAll(const DbParams& params, int firstIndex = 1);
    // True when a row is ready, false at the end; throws on an error.
    bool step();
    // Steps once and returns the raw result code (SQLITE_ROW, SQLITE_DONE or an error), for loops that handle
    // some errors themselves.
    int stepRaw();
    // Ends the current execution (and its read transaction); the bindings stay.
    void reset();
    void finalize();

    int columnCount() const;
    int columnIndex(std::string_view name) const;
    DbValue column(int index) const;
    std::int64_t columnInt(int index) const;
    QString columnText(int index) const;
    // The column's integer; an error naming the column `name` when it holds anything else.
    std::int64_t columnInteger(int index, std::string_view name) const;
    bool columnIsNull(int index) const;

    const Db& db() const { return *m_db; }

private:
    const Db* m_db = nullptr;
    sqlite3_stmt* m_stmt = nullptr;
    mutable std::unordered_map<std::string, int> m_columnsByName;
};

// The current row of a statement, read by column name.
class Row {
public:
    explicit Row(const Stmt& stmt) : m_stmt(stmt) {}
    bool has(std::string_view name) const { return m_stmt.columnIndex(name) >= 0; }
    DbValue value(std::string_view name) const;
    // Throws mivra::Error when the column is missing or does not hold an integer.
    std::int64_t integer(std::string_view name) const;
    // Absent for NULL; throws when the value is neither NULL nor an integer.
    std::optional<std::int64_t> optionalInteger(std::string_view name) const;
    QString text(std::string_view name) const;

private:
    int indexOf(std::string_view name) const;
    const Stmt& m_stmt;
};

// Text form of a value for log lines.
QString dbValueToString(const DbValue& value);

}  // namespace mivra
