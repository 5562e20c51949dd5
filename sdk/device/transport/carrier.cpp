/*
 * Maps the link's carrier kind to its carrier; pass-through, and any value not listed, fall back
 * to pass-through.
 */
#include "carrier.h"

namespace kvr::device {

const Carrier& CarrierOf(CarrierKind kind) {
  switch (kind) {
    case CarrierKind::Aspi:
      return AspiCarrier();
    case CarrierKind::HubPort:
      return HubPortCarrier();
    case CarrierKind::PassThrough:
      break;
  }
  return PassThroughCarrier();
}

}  // namespace kvr::device
