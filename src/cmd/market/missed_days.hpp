// The evenings the program missed, made up over the managed state.
#pragma once

#include "cmd/context.hpp"
#include "core/error.hpp"
#include "db/pool.hpp"

namespace vorlane {

class AppState;

// make_up_missed_days of the settlement for the trading days before today, on the
// settlement's own environment: a start during a session after missed evenings.
Status app_make_up_missed_days(AppHandle& app, AppState& state, const DbPool& securities);

}  // namespace vorlane
