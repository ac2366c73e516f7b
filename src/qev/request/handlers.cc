/*
 * Keeps ordered lists of named steps whose storage is copied only on change. Copies of a list
 * share one vector, and adding, swapping or removing entries goes through own(), which gives the
 * list a vector of its own while anyone else holds the shared one; Clear just lets go of it. Run
 * counts as a holder too, which is what lets a step change the very list it runs in. The user
 * agent steps at the end are closures over a text built beforehand.
 */
#include "qev/request/handlers.h"

#include <algorithm>

#include "qev/request/request.h"

namespace qev::request {

namespace {

// The first append to a list without storage reserves room for five entries.
void Reserve(std::vector<NamedHandler>& list) {
  if (list.capacity() == 0) list.reserve(5);
}

bool Contains(const std::vector<NamedHandler>* list, std::string_view name) {
  return list != nullptr && std::any_of(list->begin(), list->end(),
                                        [&](const NamedHandler& h) { return h.Name == name; });
}

}  // namespace

// The reference is good only until the next change, which may move the list to other storage.
// use_count() counts copies of the list and a Run in progress alike, so either one forces a copy
// here.
std::vector<NamedHandler>& HandlerList::own() {
  if (!list_) {
    list_ = std::make_shared<std::vector<NamedHandler>>();
  } else if (list_.use_count() > 1) {
    list_ = std::make_shared<std::vector<NamedHandler>>(*list_);
  }
  return *list_;
}

void HandlerList::PushBack(HandlerFn fn) {
  PushBackNamed({std::string(kAnonymousHandlerName), std::move(fn)});
}

void HandlerList::PushBackNamed(NamedHandler n) {
  std::vector<NamedHandler>& list = own();
  Reserve(list);
  list.push_back(std::move(n));
}

void HandlerList::PushFront(HandlerFn fn) {
  PushFrontNamed({std::string(kAnonymousHandlerName), std::move(fn)});
}

void HandlerList::PushFrontNamed(NamedHandler n) {
  std::vector<NamedHandler>& list = own();
  Reserve(list);
  list.insert(list.begin(), std::move(n));
}

void HandlerList::Remove(const NamedHandler& n) { RemoveByName(n.Name); }

void HandlerList::RemoveByName(std::string_view name) {
  // Looked up before own(), so a name without a match never copies shared storage.
  if (!Contains(list_.get(), name)) return;
  std::erase_if(own(), [&](const NamedHandler& h) { return h.Name == name; });
}

bool HandlerList::SwapNamed(const NamedHandler& n) {
  if (!Contains(list_.get(), n.Name)) return false;
  for (auto& h : own()) {
    if (h.Name == n.Name) h.Fn = n.Fn;
  }
  return true;
}

bool HandlerList::Swap(std::string_view name, const NamedHandler& replace) {
  if (!Contains(list_.get(), name)) return false;
  for (auto& h : own()) {
    if (h.Name == name) h = replace;
  }
  return true;
}

void HandlerList::SetBackNamed(NamedHandler n) {
  // SwapNamed takes n by reference and copies its function, so n is still whole for the push when
  // nothing matched.
  if (!SwapNamed(n)) PushBackNamed(std::move(n));
}

void HandlerList::SetFrontNamed(NamedHandler n) {
  if (!SwapNamed(n)) PushFrontNamed(std::move(n));
}

void HandlerList::Run(Request& r) const {
  const size_t count = Len();
  // A step may change the list while it runs: holding the entries it runs from makes any
  // change go to storage of the list's own (own()), so the step stays as it was. The entries
  // are held again only when a step has changed the list.
  std::shared_ptr<const std::vector<NamedHandler>> entries;
  for (size_t i = 0; i < count && i < Len(); ++i) {
    // With two entries where the first step swaps the second, own() sees two holders and clones
    // the vector; at i = 1 the pointers differ and the clone is read from then on.
    if (entries != list_) entries = list_;
    const NamedHandler& h = (*entries)[i];
    if (h.Fn) h.Fn(r);
    // h still refers to the entry that ran, even if the step removed it, because entries keeps the
    // old vector alive until the next pass.
    if (AfterEachFn && !AfterEachFn(HandlerListRunItem{i, h, r})) return;
  }
}

std::vector<std::string> HandlerList::Names() const {
  std::vector<std::string> names;
  if (!list_) return names;
  names.reserve(list_->size());
  for (const auto& h : *list_) names.push_back(h.Name);
  return names;
}

void Handlers::Clear() {
  // A list added to Handlers has to be named here and in IsEmpty, as both walk a written-out set.
  for (HandlerList* l : {&Validate, &Build, &BuildStream, &Sign, &Send, &ValidateResponse,
                         &Unmarshal, &UnmarshalStream, &UnmarshalMeta, &UnmarshalError, &Retry,
                         &AfterRetry, &CompleteAttempt, &Complete}) {
    l->Clear();
  }
}

bool Handlers::IsEmpty() const {
  for (const HandlerList* l : {&Validate, &Build, &BuildStream, &Sign, &Send, &ValidateResponse,
                               &Unmarshal, &UnmarshalStream, &UnmarshalMeta, &UnmarshalError,
                               &Retry, &AfterRetry, &CompleteAttempt, &Complete}) {
    if (l->Len() != 0) return false;
  }
  return true;
}

bool HandlerListStopOnError(const HandlerListRunItem& item) { return !item.Request.Error; }

HandlerFn MakeAddToUserAgentHandler(std::string_view name, std::string_view version,
                                    const std::vector<std::string>& extra) {
  std::string text = std::string(name) + "/" + std::string(version);
  if (!extra.empty()) {
    text += " (";
    for (size_t i = 0; i < extra.size(); ++i) {
      if (i > 0) text += "; ";
      text += extra[i];
    }
    text += ")";
  }
  // The closure owns the text, so the views and the extras may go away once the step is made.
  return [text = std::move(text)](Request& r) { AddToUserAgent(r, text); };
}

HandlerFn MakeAddToUserAgentFreeFormHandler(std::string text) {
  return [text = std::move(text)](Request& r) { AddToUserAgent(r, text); };
}

}  // namespace qev::request
