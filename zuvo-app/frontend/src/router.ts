// Routes in history mode: the app's scheme answers every unknown path with index.html.
import { createRouter, createWebHistory } from 'vue-router'
import HomeView from './views/HomeView.vue'

export function createAppRouter() {
  return createRouter({
    history: createWebHistory(),
    routes: [
      { path: '/', component: HomeView },
      { path: '/:rest(.*)*', component: HomeView },
    ],
  })
}
