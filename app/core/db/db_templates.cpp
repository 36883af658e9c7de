// The transaction frame every write goes through: a failed write is rolled back and passed on (logged with its
// stack by executeInTrx), so no failure leaves a transaction open; table names reach SQL only as identifiers.

#include "core/db/db_templates.h"

#include <QRegularExpression>

#include "base/log/logging.h"
#include "core/error_handler.h"

namespace mivra {

namespace {

Logger& logger() {
    return Logger::get("db_templates");
}

}  // namespace

void DbTemplates::executeInTrx(Db& conn, std::string_view sql, const DbParams& params) {
    executeInTrx(conn, [&] { conn.execute(sql, params); });
}

void DbTemplates::executeInTrx(Db& conn, const std::function<void()>& body, Logger* log) {
    logFailure(log ? *log : logger(), [&] { inTransaction(conn, "BEGIN;", body); });
}

void DbTemplates::logFailure(Logger& log, const std::function<void()>& body) {
    try {
        body();
    } catch (const std::exception&) {
        const auto [error, stack] = ErrorHandler::describe(std::current_exception());
        log.shout("Error occurred: " + error, error, stack);
        throw;
    }
}

bool DbTemplates::tableExists(Db& conn, const QString& tableName) {
    Stmt stmt = conn.prepare("SELECT name FROM sqlite_master WHERE type='table' AND name=?");
    stmt.bind(1, DbValue(tableName));
    return stmt.step();
}

QString DbTemplates::checkedTableName(QString name) {
    static const QRegularExpression identifier(QStringLiteral("^[A-Za-z_][A-Za-z0-9_]*$"));
    if (!identifier.match(name).hasMatch()) throw Error("Invalid table name: " + name.toStdString());
    return name;
}

void DbTemplates::rollbackIfOpen(Db& conn, std::string_view sql) noexcept {
    try {
        if (conn.isOpen() && conn.inTransaction()) conn.exec(sql);
    } catch (const std::exception& e) {
        Logger::get("db_templates").warning(std::string("Rollback failed: ") + e.what());
    }
}

}  // namespace mivra
