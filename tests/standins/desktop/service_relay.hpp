// The desktop application as the service's client, steered by a test one line at a time.
#pragma once

int relay_to_service();
