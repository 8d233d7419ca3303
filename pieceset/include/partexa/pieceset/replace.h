// Whether a join may replace an existing file of the rebuilt file's name:
// one rule for every front end. Nothing the user has is replaced without
// their say: a forced join replaces, otherwise the user is asked when
// someone can be, and the join is refused when no one can.
#pragma once

#include <string>

namespace partexa {

// Asks the user whether the existing file `target` may be replaced.
class ReplaceQuestion {
 public:
  virtual ~ReplaceQuestion() = default;
  // True for yes.
  virtual bool AskReplace(const std::string& target) = 0;
};

enum class ReplaceDecision {
  // Go on without replacing (JoinRequest::Replace false): nothing is there,
  // or the set cannot be joined anyway and the join will say why. A file
  // that appears meanwhile is still not replaced.
  Join,
  // Go on and replace it (JoinRequest::Replace true): forced, or the user
  // said yes.
  Replace,
  // The user said no: nothing is done.
  Declined,
  // The file exists and no one can be asked: stop, naming it.
  Refused,
};

// The decision for a join of the set whose first piece is `firstPiece`
// into `target`. `force` replaces without a question. `question` is null
// when no one can be asked. The user is asked only when `target` exists and
// the set can be joined: every piece is there, or recovery pieces are there
// to rebuild the missing ones; otherwise the join goes on to give its own
// answer (a piece missing, not a piece set, ...).
ReplaceDecision DecideReplace(const std::string& firstPiece, const std::string& target, bool force,
                              ReplaceQuestion* question);

}  // namespace partexa
