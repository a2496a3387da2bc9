#pragma once
// The pluggable parts of the machine. The component list is filled once at program start;
// a QL session starts the components in list order and stops them in reverse order.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace tarvel {

class CComponentList;

// A service one component publishes for the others (the audio output connects to the sound
// sources this way).
struct ServiceRecord {
  std::string name;
  void* service = nullptr;
};

class IComponent {
 public:
  virtual ~IComponent() = default;
  // Called once, right after the component has been appended to the list.
  virtual void Attach(CComponentList& list) { (void)list; }
  // Final stop at program exit.
  virtual void Shutdown() {}
  // Receives a service record published through the list's registry.
  virtual void Connect(const ServiceRecord& record) { (void)record; }
  // Begin a QL session: 0 or an error code.
  virtual int32_t Start() = 0;
  // End a QL session.
  virtual int32_t Stop() = 0;
  // Machine reset.
  virtual int32_t Reset() { return 0; }
};

class CComponentList {
 public:
  // Appends the component and calls its Attach.
  IComponent& Append(std::unique_ptr<IComponent> component);

  // Starts every component in list order. When one fails, the ones started before it are
  // stopped again, last first, and its error is returned unchanged.
  int32_t StartAll();
  // Stops every started component, last first.
  void StopAll();
  // Resets every component in list order; the first error is returned, the rest still run.
  int32_t ResetAll();
  // Program exit: every component gets its final stop, last first.
  void ShutdownAll();

  // The service registry: a published record reaches every component's Connect.
  void Publish(const ServiceRecord& record);
  const std::vector<ServiceRecord>& Services() const { return services_; }

  size_t Size() const { return components_.size(); }
  IComponent& At(size_t index) { return *components_[index]; }
  bool Started() const { return started_ > 0; }

 private:
  std::vector<std::unique_ptr<IComponent>> components_;
  std::vector<ServiceRecord> services_;
  size_t started_ = 0;  // how many components, from the front, are running
};

}  // namespace tarvel
