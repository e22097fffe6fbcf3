// Every read of one statistics request on one connection inside one read transaction,
// so the figures of a reply come from a single state of a single user's database: a
// user switch or an edit between two statements cannot pair one state's rows with
// another's. The pool handle is copied by the caller once, before this is called.
#pragma once

#include <type_traits>
#include <utility>

#include "core/error.hpp"
#include "db/pool.hpp"

namespace vorlane {

template <class Fn>
auto read_snapshot(const DbPool& pool, Fn&& fn) -> std::invoke_result_t<Fn&, sqlite::Connection&> {
  return pool.with_connection(
      [&](sqlite::Connection& conn) -> std::invoke_result_t<Fn&, sqlite::Connection&> {
        if (auto begun = conn.exec("BEGIN"); !begun) return fail(std::move(begun.error()));
        auto result = fn(conn);
        // Nothing was written, so the end of a failed read needs no care: the pool also
        // rolls back a connection that comes back inside a transaction.
        if (!result) {
          (void)conn.exec("ROLLBACK");
          return result;
        }
        if (auto ended = conn.exec("COMMIT"); !ended) return fail(std::move(ended.error()));
        return result;
      });
}

}  // namespace vorlane
