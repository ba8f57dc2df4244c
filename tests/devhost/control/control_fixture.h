// A controller of the test process with its control socket beside it, made
// and ended as the program makes and ends it.
#pragma once

#include <memory>

#include "devhost/control/control_socket.h"
#include "devhost/control/controller_socket.h"
#include "devhost/serve/service_loop.h"
#include "tests/devhost/serve/controller_fixture.h"

class ControlFixture : public ControllerFixture {
protected:
    void serve_beside() override {
        control_socket = devhost::open_control_socket(*controller);
        service_loop.start();
        if (control_socket) control_socket->start(service_loop.context());
    }
    void end_beside() override { control_socket.reset(); }

    // The program's service loop: it outlives the socket that waits on it.
    devhost::ServiceLoop service_loop;
    std::unique_ptr<devhost::ControlSocket> control_socket;
};
