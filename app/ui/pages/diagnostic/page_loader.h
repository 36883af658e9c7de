#pragma once

#include <QString>
#include <array>
#include <cstdint>
#include <exception>
#include <functional>
#include <optional>
#include <vector>

#include "base/utils/change_notifier.h"
#include "core/db/sqlite_db.h"

namespace mivra {

// The stored sync records, read page by page from the UI thread's connection and filtered by their shown text.
//
// Promises:
// 1. A page holds up to `pageSize` ACCEPTED rows; the next page continues with the first row not yet examined, so
//    no row is missed or repeated.
// 2. No statement stays open between two events of the UI thread: a page is read in slices of bounded size and time,
//    and the statement is reset after each slice, so WAL checkpoints of the background jobs are never held back.
//    The position between slices and pages is the last examined row's key.
// 3. While a page is being read (`isLoading`), the UI thread runs between the slices; a filter that matches
//    nothing walks the whole table that way and ends with `hasMore` false.
class PageLoader : public ChangeNotifier {
    Q_OBJECT
public:
    using Row = std::array<DbValue, 7>;
    struct Deps {
        std::function<Db&()> connection;
        // A tokenizer's title by key; nothing for a key the registry does not know.
        std::function<std::optional<QString>(const QString& key)> tokenizerTitle;
        // A failed read; by default the global error handler.
        std::function<void(std::exception_ptr)> onError;
        int rowsPerSlice = 2000;
        // Well below a frame: on a busy machine a slice may be preempted, and its wall time is what the user waits.
        int sliceBudgetMs = 4;
    };
    static constexpr int kPageSize = 20;
    static const char* const kQuery;

    explicit PageLoader(Deps deps, QObject* parent = nullptr);
    ~PageLoader() override;

    const std::vector<Row>& rows() const { return m_rows; }
    bool isLoading() const { return m_isLoading; }
    bool hasMore() const { return m_hasMore; }
    const std::optional<QString>& filter() const { return m_filter; }
    int pageSize() const { return kPageSize; }

    // Reads the next page (nothing while one is being read or when the rows are exhausted).
    void loadRecords();
    // Reads the current data again from the start, with the filter as it was set.
    void refresh();
    // Sets the filter and reads again from the start with a new statement.
    void applyFilter(const QString& filter);
    // The page closed: a page being read stops after its current slice; the next load continues where it stopped.
    void pause();

    // An absent or empty filter accepts every row; otherwise a present value's text must contain it (with case).
    static bool filterAccepts(const Row& row, const std::optional<QString>& filter);
    // The shown text of a value: empty for an absent value, a real number always with a fraction ("1.0").
    static QString cellText(const DbValue& value);

    // Whether the statement is in the middle of an execution (holding a read transaction).
    bool statementIsOpen() const;

private:
    void getIteratorForQuery();
    void readSlice(uint64_t generation);
    void finishPage();
    Row buildRow() const;

    Deps m_deps;
    Stmt m_statement;
    std::vector<Row> m_rows;
    std::optional<QString> m_filter;
    bool m_isLoading = false;
    bool m_hasMore = true;
    // The key (file_id, sync_record_id) of the last row examined; none before the first.
    std::optional<std::pair<int64_t, int64_t>> m_cursor;
    int m_acceptedThisPage = 0;
    uint64_t m_generation = 0;
};

}  // namespace mivra
