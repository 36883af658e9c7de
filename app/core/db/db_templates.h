#pragma once

#include <functional>
#include <string_view>

#include "core/db/sqlite_db.h"

namespace mivra {

class Logger;

// Every write transaction of the program goes through inTransaction (directly, or through executeInTrx), so the
// rules of BEGIN, COMMIT and ROLLBACK are written once, here.
class DbTemplates {
public:
    // Runs one statement between "BEGIN;" and "COMMIT;". On any error the transaction it began is rolled back, the
    // error is logged at shout and passed on, so a failed write never leaves a transaction open.
    static void executeInTrx(Db& conn, std::string_view sql, const DbParams& params = {});
    // The same for several statements: `body` runs between "BEGIN;" and "COMMIT;"; the error is logged on `log`
    // (the caller's logger; "db_templates" without one).
    static void executeInTrx(Db& conn, const std::function<void()>& body, Logger* log = nullptr);

    // Runs `body`; an error escaping it is logged at shout on `log` as "Error occurred: <what>", with its stack, and
    // passed on.
    static void logFailure(Logger& log, const std::function<void()>& body);

    // The probe of the repositories' set-ups: whether a table of that name exists.
    static bool tableExists(Db& conn, const QString& tableName);

    // Table names are built into statements, so only plain identifiers are accepted (mivra::Error otherwise).
    static QString checkedTableName(QString name);

    // Runs `body` between `begin` and "COMMIT;". On any error the transaction is rolled back and the error passed
    // on, also when `begin` itself reported the error after opening the transaction; a transaction the caller
    // already held (its `begin` fails) is left alone.
    template <typename Body>
    static void inTransaction(Db& conn, std::string_view begin, Body&& body) {
        const bool wasOpen = conn.inTransaction();
        try {
            conn.exec(begin);
            body();
            conn.exec("COMMIT;");
        } catch (...) {
            if (!wasOpen) rollbackIfOpen(conn);
            throw;
        }
    }

    // Rolls back the connection's open transaction, if there is one. Never throws: it runs while another error is
    // on its way to the caller, and after a COMMIT (or an error that already ended the transaction) there is
    // nothing to roll back.
    static void rollbackIfOpen(Db& conn, std::string_view sql = "ROLLBACK;") noexcept;
};

}  // namespace mivra
