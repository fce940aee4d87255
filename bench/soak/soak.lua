-- wrk script of the soak: cycles through the benign and attack requests of
-- the generated table (found through SOAK_REQUESTS), each thread from its
-- own offset, and counts responses. A response is blocked when it carries
-- the engine's page; its reference ID goes to SOAK_RIDS.<thread>, so the
-- soak can match every blocked response with its attack-log row.
local requests_file = os.getenv("SOAK_REQUESTS")
dofile(requests_file)

local threads = {}
local counter = 0

function setup(thread)
  thread:set("id", counter)
  counter = counter + 1
  table.insert(threads, thread)
end

function init(args)
  prepared = {}
  for i, r in ipairs(requests) do
    local headers = {}
    for k, v in pairs(r.headers) do headers[k] = v end
    headers["Host"] = "127.0.0.1"
    prepared[i] = wrk.format(r.method, r.path, headers, r.body)
  end
  index = (id * 7) % #prepared
  rids = io.open(os.getenv("SOAK_RIDS") .. "." .. id, "a")
  served = 0
  blocked = 0
  other = 0
end

function request()
  index = index % #prepared + 1
  return prepared[index]
end

function response(status, headers, body)
  local rid = body and string.match(body, "BLOCKED ref (%x+%-%x+%-%x+%-%x+)")
  if rid then
    blocked = blocked + 1
    rids:write(rid, "\n")
  elseif status >= 500 then
    other = other + 1
  end
  served = served + 1
end

function done(summary, latency, requests)
  local s, b, o = 0, 0, 0
  for _, t in ipairs(threads) do
    s = s + t:get("served")
    b = b + t:get("blocked")
    o = o + t:get("other")
  end
  io.write(string.format("soak-served %d\nsoak-blocked %d\nsoak-5xx %d\n", s, b, o))
  io.write(string.format("soak-errors connect %d read %d write %d status %d timeout %d\n",
    summary.errors.connect, summary.errors.read, summary.errors.write, summary.errors.status,
    summary.errors.timeout))
end
