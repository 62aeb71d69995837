// Started by the window as its page begins (a worker of its own, on another core): the engine's
// first Intl object in a process costs some 10 ms, its table of every locale and ICU's data being
// set up once per process, and without this the first date of the list paid for it inside the
// page's first render. What is set up here is the process's, so the page's own formatters then
// take well under a millisecond. The worker builds what the first painted list uses and ends.
new Intl.DateTimeFormat(undefined, { hour: 'numeric', minute: '2-digit' }).format(0);
new Intl.DateTimeFormat(undefined, { month: 'short', day: 'numeric' }).format(0);
new Intl.RelativeTimeFormat(undefined, { numeric: 'auto' }).format(-1, 'day');
self.close();
