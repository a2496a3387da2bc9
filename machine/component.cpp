/*
 * Owns the components and drives their lifecycle. StartAll raises them front to back and counts
 * the running prefix in started_. StopAll and ShutdownAll unwind that prefix back to front.
 * Publish records a service and offers it to every component's Connect.
 */
#include "machine/component.h"

namespace tarvel {

IComponent& CComponentList::Append(std::unique_ptr<IComponent> component) {
  components_.push_back(std::move(component));
  IComponent& added = *components_.back();
  added.Attach(*this);
  return added;
}

int32_t CComponentList::StartAll() {
  StopAll();
  for (size_t i = 0; i < components_.size(); ++i) {
    int32_t error = components_[i]->Start();
    if (error != 0) {
      StopAll();
      return error;
    }
    // Counted only after Start succeeds, so a failing component is never stopped.
    started_ = i + 1;
  }
  return 0;
}

void CComponentList::StopAll() {
  while (started_ > 0) {
    --started_;
    components_[started_]->Stop();
  }
}

int32_t CComponentList::ResetAll() {
  int32_t first_error = 0;
  for (auto& component : components_) {
    int32_t error = component->Reset();
    if (error != 0 && first_error == 0) first_error = error;
  }
  return first_error;
}

void CComponentList::ShutdownAll() {
  StopAll();
  for (size_t i = components_.size(); i > 0; --i) components_[i - 1]->Shutdown();
}

void CComponentList::Publish(const ServiceRecord& record) {
  services_.push_back(record);
  for (auto& component : components_) component->Connect(record);
}

}  // namespace tarvel
