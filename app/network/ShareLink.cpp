// VelkoraController: participant links built on the local networks.
#include "VelkoraController.h"

// Called at the end of every update; the links themselves come with the share-link feature.
void VelkoraController::updateShareLink() {}
void VelkoraController::copyLink() {}
void VelkoraController::changeShareInterface() {}
