# quarn in a container: built on Debian bookworm, run on bookworm-slim with
# only the runtime libraries. The build stage makes the .deb and the run
# stage installs it, so the image gets exactly the package's dependencies.
#
#   docker build -t quarn .
#   docker run --rm -v "$PWD:/work" quarn check .gitlab-ci.yml

FROM debian:bookworm AS build
RUN apt-get update \
 && apt-get install -y --no-install-recommends \
      build-essential cmake pkg-config \
      libyaml-dev libre2-dev libcurl4-openssl-dev libssl-dev \
      nlohmann-json3-dev libpugixml-dev libutf8proc-dev libfmt-dev \
 && rm -rf /var/lib/apt/lists/*
WORKDIR /src
COPY . .
ARG QUARN_VERSION=dev
RUN cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DQUARN_TESTS=OFF -DQUARN_VERSION="${QUARN_VERSION}" \
 && cmake --build build -j"$(nproc)" \
 && cd build && cpack -G DEB && mv quarn_*.deb /quarn.deb

FROM debian:bookworm-slim
# ca-certificates for fetching remote includes over HTTPS. No git: without it
# --changes-from has nothing to diff (a warning) and merge-request runs treat
# rules:changes: permissively; derive an image with git when you need them.
# The image runs as root, as a CI job's checkout is usually writable by root
# only; run it locally with --user "$(id -u):$(id -g)".
COPY --from=build /quarn.deb /tmp/quarn.deb
RUN apt-get update \
 && apt-get install -y --no-install-recommends /tmp/quarn.deb ca-certificates \
 && rm -rf /var/lib/apt/lists/* /tmp/quarn.deb
WORKDIR /work
ENTRYPOINT ["quarn"]
CMD ["--help"]
