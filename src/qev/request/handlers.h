// Handler lists: every cloud call is carried out by a chain of small named steps. A step is a
// function of one Request that reports failure by setting the request's Error. Steps live in
// fourteen ordered lists, one per phase of a call, gathered in `Handlers`; steps are found,
// swapped and removed by their names.
//
//   qev::request::Handlers h;
//   h.Validate.PushBackNamed({"core.ValidateEndpointHandler", ValidateEndpoint});
//   h.Validate.AfterEachFn = qev::request::HandlerListStopOnError;
//   h.Build.PushBack(qev::request::MakeAddToUserAgentFreeFormHandler("Waiter"));
//   h.Sign.SwapNamed({"v4.SignRequestHandler", MySigner});
//   h.Validate.Run(req);
//
// A handler list has no lock: lists are changed while a client or request is set up and only
// read while requests run.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace qev::request {

class Request;

// HandlerFn: one step.
using HandlerFn = std::function<void(Request&)>;

// NamedHandler: one entry of a list. Names need not be unique; every lookup acts on all
// entries of the name.
struct NamedHandler {
  std::string Name;
  HandlerFn Fn;
};

// kAnonymousHandlerName: the name PushBack and PushFront give their entries.
inline constexpr std::string_view kAnonymousHandlerName = "__anonymous";

// HandlerListRunItem: what the after-each check receives: the position of the step that has
// just run, that step and the request.
struct HandlerListRunItem {
  size_t Index;
  const NamedHandler& Handler;
  ::qev::request::Request& Request;
};

// HandlerList: an ordered list of named steps with an optional after-each check.
class HandlerList {
 public:
  // AfterEachFn: called after each step; false ends the run. Absent: every step runs.
  std::function<bool(const HandlerListRunItem&)> AfterEachFn;

  // Len: the number of entries.
  size_t Len() const { return list_ ? list_->size() : 0; }
  // Clear removes all entries; AfterEachFn stays.
  void Clear() { list_.reset(); }
  // PushBack appends the step under the name "__anonymous".
  void PushBack(HandlerFn fn);
  // PushBackNamed appends the entry.
  void PushBackNamed(NamedHandler n);
  // PushFront inserts the step, named "__anonymous", before the first entry.
  void PushFront(HandlerFn fn);
  // PushFrontNamed inserts the entry before the first entry.
  void PushFrontNamed(NamedHandler n);
  // Remove removes every entry whose name equals n.Name (the function is not compared).
  void Remove(const NamedHandler& n);
  // RemoveByName removes every entry with that name, keeping the order of the others.
  void RemoveByName(std::string_view name);
  // SwapNamed puts n.Fn into every entry named n.Name; true when one matched.
  bool SwapNamed(const NamedHandler& n);
  // Swap replaces every entry named `name` by `replace` (name and function); true when one
  // matched.
  bool Swap(std::string_view name, const NamedHandler& replace);
  // SetBackNamed: SwapNamed, else PushBackNamed.
  void SetBackNamed(NamedHandler n);
  // SetFrontNamed: SwapNamed, else PushFrontNamed.
  void SetFrontNamed(NamedHandler n);
  // Run runs the entries in order on `r`. The number of entries is taken at the start, so
  // steps appended during the run wait for the next run; each entry is read when the run
  // reaches it, so an entry swapped in place by an earlier step runs in its new form. A step
  // that removes entries from the running list shortens the run to what is left.
  void Run(Request& r) const;

  // Names: the entries' names in order.
  std::vector<std::string> Names() const;

 private:
  // own: the entries in storage of this list's own, for a change.
  std::vector<NamedHandler>& own();

  // The entries; a copy of the list shares them until one of the two is changed. Null: none.
  std::shared_ptr<std::vector<NamedHandler>> list_;
};

// Handlers: the fourteen lists of one client or one request, in phase order.
struct Handlers {
  HandlerList Validate;
  HandlerList Build;
  HandlerList BuildStream;
  HandlerList Sign;
  HandlerList Send;
  HandlerList ValidateResponse;
  HandlerList Unmarshal;
  HandlerList UnmarshalStream;
  HandlerList UnmarshalMeta;
  HandlerList UnmarshalError;
  HandlerList Retry;
  HandlerList AfterRetry;
  HandlerList CompleteAttempt;
  HandlerList Complete;

  // Copy: lists with the same entries (and after-each checks); a change to either side
  // leaves the other as it was.
  Handlers Copy() const { return *this; }
  // Clear empties all fourteen lists; their after-each checks stay.
  void Clear();
  // IsEmpty: no list has an entry (after-each checks do not count).
  bool IsEmpty() const;
};

// HandlerListStopOnError: true (go on) while the item's request holds no error.
bool HandlerListStopOnError(const HandlerListRunItem& item);

// MakeAddToUserAgentHandler: a step adding "name/version" to the user agent, followed by
// " (e1; e2; ...)" when extra texts are given; the text is fixed when the step is made.
HandlerFn MakeAddToUserAgentHandler(std::string_view name, std::string_view version,
                                    const std::vector<std::string>& extra = {});

// MakeAddToUserAgentFreeFormHandler: a step adding `text` unchanged to the user agent.
HandlerFn MakeAddToUserAgentFreeFormHandler(std::string text);

}  // namespace qev::request
